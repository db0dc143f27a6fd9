/*
 * Runs the three online jobs: packing and sending a source, asking for the upload permission, and
 * listing the account's uploads. Each takes its calls from the ShareServices record, loads the
 * configuration itself just before its online call and hands the caller's cancel flag on, so no
 * state of its own is kept between runs.
 */
#include "Editor/ShareServices.h"

#include "platform/Random.h"
#include "platform/TempDir.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace twkui {

twk::UploadResult packAndUpload(const ShareServices& services, const std::string& source,
                                const twk::UploadRequest& request, const std::atomic<bool>* cancel) {
    twk::UploadResult result;
    std::filesystem::path zip = source;
    // A private folder: a name planted beforehand in a shared temporary folder is
    // never followed, and the folder goes with the package on every way out, a
    // signal that ends the program included.
    std::optional<twk::platform::TempDir> packageDir;
    std::error_code ec;
    // With an error code the test doesn't throw; a source that is missing or can't be examined
    // counts as no folder and goes to uploadAsset unchanged.
    if (std::filesystem::is_directory(source, ec)) {
        packageDir.emplace("twk_share_", twk::platform::OnEndSignal::remove);
        if (packageDir->path().empty()) {
            result.message = packageDir->error();
            return result;
        }
        std::uint32_t number = 0;
        if (!twk::platform::randomBytes(&number, sizeof number)) {
            result.message = "could not draw random bytes";
            return result;
        }
        // The largest 32-bit value, 4294967295, has ten digits, so sixteen bytes suffice. to_chars
        // writes no terminator, hence the string is built from the two pointers.
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        zip = packageDir->path() / ("twk_share_" + std::string(digits, end) + ".zip");
        std::vector<std::string> packed, skipped;
        std::string error;
        if (!services.packFolderZip(source, zip, packed, skipped, error)) {
            result.message = error;
            return result;
        }
    }
    result = services.uploadAsset(services.loadAuthConfig(), zip, request, 0, cancel);
    return result;
}

twk::SignInResult requestUploadConsent(const ShareServices& services, const std::atomic<bool>* cancel) {
    return services.signInForUploads(services.loadAuthConfig(), cancel, {});
}

ShareListResult fetchMyUploads(const ShareServices& services, const std::atomic<bool>* cancel) {
    ShareListResult list;
    list.uploads = services.listMyAssets(services.loadAuthConfig(), list.error, list.consentNeeded, cancel);
    return list;
}

} // namespace twkui
