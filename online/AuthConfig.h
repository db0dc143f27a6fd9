#pragma once
// Where and how the program talks to the maker's account service. The base addresses
// are settings of the build (CMake TARNWICK_AUTH_BASE and TARNWICK_API_BASE, under the
// reserved .invalid domain unless configured); TWK_AUTH_BASE and TWK_API_BASE override
// them when they pass the address rule.

#include <cstdint>
#include <string>

namespace twk {

struct AuthConfig {
    std::string authBase; // sign-in server, no trailing '/': /oauth/authorize, /oauth/token
    std::string apiBase;  // account API, no trailing '/': /api/v1/...
    std::string clientId = "tarnwick-desktop";
    std::string scope = "profile:read"; // scopes asked for at sign-in, single spaces between
    std::int32_t waitSeconds = 300;     // how long a browser sign-in waits for the browser
};

// The build's addresses with the overrides applied: each of TWK_AUTH_BASE and
// TWK_API_BASE loses every trailing '/' and then replaces its base when it is
// non-empty and isAllowedServerUrl accepts it; any other value is ignored silently.
// Reads the environment afresh on every call.
AuthConfig loadAuthConfig();

} // namespace twk
