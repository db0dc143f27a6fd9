#pragma once
// The online services that the Share asset window's three tasks call, as one record
// of callables (the real functions unless a test puts others in), and the task bodies
// themselves. The bodies run on task threads: they touch only their arguments, the
// services and the cancel flag they are handed, never the panel.

#include "online/AccountSession.h"
#include "online/AssetPackage.h"
#include "online/AssetUpload.h"
#include "online/AuthConfig.h"
#include "online/BrowserSignIn.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace twkui {

// ---- Services ----

struct ShareServices {
    std::function<twk::AuthConfig()> loadAuthConfig = twk::loadAuthConfig;
    std::function<bool(const std::filesystem::path& folder, const std::filesystem::path& zipPath,
                       std::vector<std::string>& packed, std::vector<std::string>& skipped, std::string& error)>
        packFolderZip = twk::packFolderZip;
    std::function<twk::UploadResult(const twk::AuthConfig& config, const std::filesystem::path& zipPath,
                                    const twk::UploadRequest& request, std::int64_t replaceId,
                                    const std::atomic<bool>* cancel)>
        uploadAsset = twk::uploadAsset;
    std::function<twk::SignInResult(const twk::AuthConfig& config, const std::atomic<bool>* cancel,
                                    const twk::SignInProgress& progress)>
        signInForUploads = twk::signInForUploads;
    std::function<std::vector<twk::UploadResult>(const twk::AuthConfig& config, std::string& error, bool& consentNeeded,
                                                 const std::atomic<bool>* cancel)>
        listMyAssets = twk::listMyAssets;
    std::function<bool()> isSignedIn = twk::isSignedIn;
};

// What one listing of the user's uploads gave.
struct ShareListResult {
    std::vector<twk::UploadResult> uploads; // server order
    std::string error;                      // empty when the listing worked
    bool consentNeeded = false;             // the account has not allowed uploads yet
};

// ---- Task bodies ----

// Uploads `source` with `request` as a new asset, `cancel` handed to the upload. A
// folder is first packed into a private temporary folder (TempDir "twk_share_", mode
// 0700) as "twk_share_<decimal of a random 32-bit value>.zip"; folder and zip are
// removed after the attempt, whatever its outcome, and also when a signal ends the
// program meanwhile. Anything else is sent as it is (uploadAsset checks it) and never
// deleted. Failures before the upload come back as the result's message (ok false,
// nothing sent): the temporary folder's error ("cannot create a temporary folder in
// <dir>: <reason>"), "could not draw random bytes", or the packer's error.
twk::UploadResult packAndUpload(const ShareServices& services, const std::string& source,
                                const twk::UploadRequest& request, const std::atomic<bool>* cancel);

// The browser sign-in that asks for the upload permission, `cancel` handed to it; its
// result unchanged.
twk::SignInResult requestUploadConsent(const ShareServices& services, const std::atomic<bool>* cancel);

// One listing of the user's uploads, `cancel` handed to its GET.
ShareListResult fetchMyUploads(const ShareServices& services, const std::atomic<bool>* cancel);

} // namespace twkui
