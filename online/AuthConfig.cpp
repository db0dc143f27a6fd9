/*
 * Builds the account service settings from two compile-time addresses, each replaceable through
 * its own environment variable.
 */
#include "online/AuthConfig.h"

#include "core/TextUtil.h"
#include "online/ServerUrl.h"

#ifndef TWK_AUTH_BASE_DEFAULT
#error "TWK_AUTH_BASE_DEFAULT comes from online/CMakeLists.txt"
#endif
#ifndef TWK_API_BASE_DEFAULT
#error "TWK_API_BASE_DEFAULT comes from online/CMakeLists.txt"
#endif

namespace twk {
namespace {

void applyOverride(std::string& base, const char* variable) {
    std::string value = getEnv(variable);
    while (!value.empty() && value.back() == '/') value.pop_back();
    // Trailing slashes are gone by now, so a value of "///" is empty here and keeps the built-in
    // address.
    if (!value.empty() && isAllowedServerUrl(value)) base = std::move(value);
}

} // namespace

AuthConfig loadAuthConfig() {
    AuthConfig config;
    config.authBase = TWK_AUTH_BASE_DEFAULT;
    config.apiBase = TWK_API_BASE_DEFAULT;
    applyOverride(config.authBase, "TWK_AUTH_BASE");
    applyOverride(config.apiBase, "TWK_API_BASE");
    return config;
}

} // namespace twk
