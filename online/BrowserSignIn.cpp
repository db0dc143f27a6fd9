/*
 * Runs a browser sign-in from the random secrets to the stored session. signInWithBrowser opens
 * the listener first, because the authorize URL must carry its port, then sends the browser out
 * and waits for the callback. The callback's state must equal the one sent before its code is
 * exchanged for tokens. finishSignIn then fetches the profile and only after that touches the
 * stored files. The random source and the two request limits are process-wide, which lets the
 * Scoped classes replace them for a while.
 */
#include "online/BrowserSignIn.h"

#include "core/Sha256.h"
#include "core/TextUtil.h"
#include "online/AccountSession.h"
#include "online/BrowserSignInInternal.h"
#include "online/LoopbackListener.h"
#include "online/PercentCodec.h"
#include "online/ServerUrl.h"
#include "platform/Random.h"
#include "platform/SecureStore.h"
#include "platform/Shell.h"

#include <array>
#include <cstdint>

namespace twk {
namespace {

constexpr const char* kWaitingText = "Waiting for you to finish signing in (in the browser)...";

// Returns a reference so that ScopedSignInRandom can assign through it. The pointer is a plain
// static without a lock, so it must not be swapped while a sign-in draws from it.
detail::RandomSource& signInRandomSource() {
    static detail::RandomSource source = &platform::randomBytes;
    return source;
}

// base64url of `n` fresh random bytes, or "" when none could be drawn.
std::string randomText(std::size_t n) {
    std::array<unsigned char, 32> bytes{};
    // The size is tested first, so the source can never write past the 32-byte buffer. 32 bytes
    // become 43 characters, 16 become 22.
    if (n > bytes.size() || !signInRandomSource()(bytes.data(), n)) return {};
    std::string text = base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
    platform::wipeSecret(bytes.data(), bytes.size());
    return text;
}

// Any other character counts as 0, so the caller must pass hex digits only.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

void report(const SignInProgress& progress, const char* text) {
    if (progress) progress(text);
}

// Wipes a secret text when the attempt ends, on every path.
struct WipeOnExit {
    // Holds a reference, so the guard must be declared after the text it wipes: it is then
    // destroyed first, while the text still exists.
    std::string& text;
    ~WipeOnExit() { platform::wipeSecret(text.data(), text.size()); }
};

SignInResult failure(std::string message, bool cancelled = false) {
    SignInResult r;
    r.message = std::move(message);
    r.cancelled = cancelled;
    return r;
}

// A null flag means the caller offers no cancel and reads as not set.
bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

constexpr std::int32_t kTokenRequestMs = 20000;
constexpr std::int32_t kProfileRequestMs = 15000;
// Atomic, so a request on another thread can read a limit while a test changes it.
std::atomic<std::int32_t> gTokenRequestMs{kTokenRequestMs};
std::atomic<std::int32_t> gProfileRequestMs{kProfileRequestMs};

} // namespace

namespace detail {

ScopedSignInRandom::ScopedSignInRandom(RandomSource source) { signInRandomSource() = source; }
ScopedSignInRandom::~ScopedSignInRandom() { signInRandomSource() = &platform::randomBytes; }

ScopedSignInRequestLimits::ScopedSignInRequestLimits(std::int32_t tokenMs, std::int32_t profileMs) {
    gTokenRequestMs = tokenMs;
    gProfileRequestMs = profileMs;
}

ScopedSignInRequestLimits::~ScopedSignInRequestLimits() {
    gTokenRequestMs = kTokenRequestMs;
    gProfileRequestMs = kProfileRequestMs;
}

std::int32_t tokenRequestLimitMs() { return gTokenRequestMs.load(); }
std::int32_t profileRequestLimitMs() { return gProfileRequestMs.load(); }

} // namespace detail

std::string base64UrlEncode(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Rounds up to whole groups of four: 32 bytes reserve 44 characters, one more than the 43
    // written without padding.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended and
    // spilling ones into the neighbouring bits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four indexes of 6 bits: "Man" is 0x4D616E, its top
        // index is 19, and the output is "TWFu".
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters, the last padded with four zero bits: 0xFF becomes
    // "_w".
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        // Two bytes left over give three characters, the last padded with two zero bits: 0xFF 0xFF
        // becomes "__8".
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string pkceChallenge(std::string_view verifier) {
    // The challenge covers the raw digest, so the 64 hex digits are turned back into 32 bytes
    // first. Encoding the hex text itself would give 86 characters instead of 43, and the server
    // would refuse the verifier.
    const std::string hex = sha256Hex(verifier);
    std::string digest;
    digest.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        digest += static_cast<char>(hexValue(hex[i]) << 4 | hexValue(hex[i + 1]));
    return base64UrlEncode(digest);
}

void finishSignIn(SignInResult& result, const AuthConfig& config, const TokenResponse& token,
                  const SignInProgress& progress, const std::atomic<bool>* cancel) {
    report(progress, "Loading your profile...");
    // Fetched before anything is stored, so that a cancel up to the end leaves the files
    // (an earlier session among them) as they were.
    const AccountProfile profile = downloadProfile(config, token.accessToken, cancel);
    // The last look at the flag: a cancel that arrives after this line no longer stops the files
    // from being written.
    if (isSet(cancel)) {
        result = failure("cancelled", true);
        return;
    }
    // A session that was not stored would be gone at the next start: not a sign-in.
    if (!token.refreshToken.empty() && !saveSession(token.refreshToken)) {
        result = failure("signed in, but the session could not be saved");
        return;
    }
    // The old profile goes even when no new one came, so that an earlier account's profile is not
    // left beside the new session.
    deleteProfile();
    if (profile.present) saveProfile(profile);
    result.ok = true;
    result.cancelled = false;
    result.message.clear();
}

SignInResult signInWithBrowser(const AuthConfig& config, const std::atomic<bool>* cancel,
                               const SignInProgress& progress, const OpenUrlHook& openUrl) {
    // Both addresses are checked before a port is opened or a browser started, since the code goes
    // to one and the access token to the other.
    if (!isAllowedServerUrl(config.authBase) || !isAllowedServerUrl(config.apiBase))
        return failure("server addresses must use https");

    // Released when this function returns, on every path.
    LoopbackListener listener;
    if (!openLoopbackListener(listener)) return failure("could not open a local port for the browser callback");

    std::string verifier = randomText(32);
    const WipeOnExit wipeVerifier{verifier};
    const std::string state = randomText(16);
    if (verifier.empty() || state.empty()) return failure("could not draw random bytes");
    // Kept in a variable because the token request must repeat exactly the address sent in the
    // authorize URL.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port) + "/";
    const std::string url = config.authBase + "/oauth/authorize?" +
                            formEncode({{"response_type", "code"},
                                        {"client_id", config.clientId},
                                        {"redirect_uri", redirect},
                                        {"scope", config.scope},
                                        {"state", state},
                                        {"code_challenge", pkceChallenge(verifier)},
                                        {"code_challenge_method", "S256"}});

    report(progress, "Opening your browser to sign in...");
    CallbackParams params;
    std::string waitError;
    // The default of 300 seconds gives 300,000 ms. The product must fit 32 bits, so waitSeconds
    // may be 2,147,483 at most.
    const std::int32_t waitMs = config.waitSeconds * 1000;
    if (openUrl) {
        if (!openUrl(url)) return failure("could not open the browser");
        report(progress, kWaitingText);
        if (const CallbackWait wait = listener.waitForCallback(cancel, waitMs, params, waitError);
            wait != CallbackWait::called)
            return failure(waitError, wait == CallbackWait::cancelled);
    } else {
        // The listener is served while the opener runs: a browser that xdg-open keeps in
        // the foreground comes back to it before xdg-open ends. The opener's verdict ends
        // this first wait: failed ends the attempt at once, opened starts the wait of
        // waitSeconds for the browser.
        platform::UrlOpener opener;
        if (!opener.start(url)) return failure("could not open the browser");
        platform::UrlOpener::State verdict = platform::UrlOpener::State::running;
        // Polled from inside the wait. It also keeps the last state in `verdict`, which the lines
        // after the wait rely on.
        const auto openerRuns = [&] { return (verdict = opener.poll()) == platform::UrlOpener::State::running; };
        // INT32_MAX ms is almost 25 days, so in practice the callback, a cancel or the end of the
        // opener finishes this wait, not the clock.
        CallbackWait wait = listener.waitForCallback(cancel, INT32_MAX, params, waitError, openerRuns);
        if (verdict == platform::UrlOpener::State::failed) return failure("could not open the browser");
        if (wait != CallbackWait::called && wait != CallbackWait::stopped)
            return failure(waitError, wait == CallbackWait::cancelled);
        report(progress, kWaitingText);
        // A callback that came while the opener ran has already filled `params`, so a second wait
        // would only sit out its time for nothing.
        if (wait == CallbackWait::stopped) wait = listener.waitForCallback(cancel, waitMs, params, waitError);
        if (wait != CallbackWait::called) return failure(waitError, wait == CallbackWait::cancelled);
    }

    if (const auto error = params.find("error"); error != params.end())
        return failure(error->second == "access_denied" ? "sign-in was cancelled in the browser"
                                                        : "sign-in failed: " + terminalSafe(error->second));
    // A callback without a state counts as a mismatch, and the code is not looked at before this
    // test passes.
    if (const auto got = params.find("state"); got == params.end() || got->second != state)
        return failure("sign-in response did not match this request (state mismatch); nothing was stored");

    report(progress, "Completing sign-in...");
    // A missing code is sent as an empty one, which leaves the outcome to the token endpoint's
    // answer.
    const auto code = params.find("code");
    const TokenResponse token = exchangeToken(config,
                                              {{"grant_type", "authorization_code"},
                                               {"client_id", config.clientId},
                                               {"code", code == params.end() ? std::string() : code->second},
                                               {"redirect_uri", redirect},
                                               {"code_verifier", verifier}},
                                              cancel);
    // Tested before the error text, so that a request cut short by a cancel is reported as
    // cancelled and not as a failure.
    if (token.cancelled || isSet(cancel)) return failure("cancelled", true);
    if (!token.error.empty())
        return failure(token.error == "invalid_grant" ? "the sign-in code was not accepted" : token.error);

    SignInResult result;
    finishSignIn(result, config, token, progress, cancel);
    return result;
}

} // namespace twk
