/*
 * Commands around one asset upload, arranged so that our client and an outside tool can send the
 * same form. One obtains a grant from a server and stores its refresh token, one uploads a package
 * with fixed details, and one writes the matching multipart body to a file. They return 2 for
 * missing arguments, 1 after a printed error and 0 on success.
 */
#include "bench/UploadCommands.h"

#include "core/Json.h"
#include "online/AccountSession.h"
#include "online/AssetUpload.h"
#include "online/AssetUploadInternal.h"
#include "online/HttpClient.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <cstdio>
#include <cstring>

namespace twk::bench {
namespace {

// Shared by uploadCommand and uploadBodyCommand, so both take their form fields from one place.
const UploadRequest kRequest{"Bench package", "400 files for the upload row", "building", "CC0-1.0"};

// The two values the boundary is drawn from, so that curl can send the same bytes.
bool fixedRandom(void* data, std::size_t size) {
    const std::uint32_t values[2] = {0x7a3c19e5u, 0x0bd2f468u};
    // Any other size is refused rather than partly filled.
    if (size != sizeof values) return false;
    std::memcpy(data, values, size);
    return true;
}

AuthConfig configFor(const char* base) {
    AuthConfig config;
    config.authBase = base;
    config.apiBase = base;
    return config;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

} // namespace

// The tail is fixedRandom's two values in hex, 7a3c19e5 and 0bd2f468, so the two must change
// together.
const char* const kUploadBoundary = "----twk7a3c19e50bd2f468";

int uploadSessionCommand(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string base = argv[2];
    const HttpResponse r =
        httpRequest("POST", base + "/__grant", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "scope=profile%3Aread+assets%3Awrite", 15000);
    JsonValue answer;
    std::string error;
    // The checks run left to right: the body is parsed only after a 200.
    if (!r.ok || r.status != 200 || !parseJson(r.body, answer, error)) return fail("no grant from " + base);
    if (!saveSession(answer.getString("refresh_token"))) return fail("cannot store the session");
    return 0;
}

int uploadCommand(int argc, char** argv) {
    if (argc < 4) return 2;
    // Must be declared before the upload and stay in scope until it returns.
    detail::ScopedUploadRandom fixed(&fixedRandom);
    const UploadResult r = uploadAsset(configFor(argv[3]), argv[2], kRequest, 0, nullptr);
    if (!r.ok) return fail(r.message);
    std::printf("uploaded asset %lld (HTTP %d)\n", static_cast<long long>(r.assetId), r.httpStatus);
    return 0;
}

int uploadBodyCommand(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string zip, error;
    if (!platform::readRegularFile(argv[2], 1ull << 30, zip, error)) return fail(error);
    const FormFields fields = {{"title", kRequest.title},
                               {"description", kRequest.description},
                               {"category", kRequest.category},
                               {"license", kRequest.license}};
    const std::string body = buildMultipartBody(kUploadBoundary, fields, "file", "asset.zip", zip);
    if (!platform::writeFileReplacing(argv[3], body, error)) return fail(error);
    // Printed so that the caller can name it in the Content-Type header, which has to match the
    // body.
    std::printf("%s\n", kUploadBoundary);
    return 0;
}

} // namespace twk::bench
