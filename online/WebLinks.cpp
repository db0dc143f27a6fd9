/*
 * Decides from the text alone, with no network lookup, whether a link stays on the configured
 * domain; length, prefix and byte checks come before the host is cut out.
 */
#include "online/WebLinks.h"

#include "core/TextUtil.h"

#include <algorithm>

#ifndef TWK_WEB_DOMAIN
#error "TWK_WEB_DOMAIN comes from online/CMakeLists.txt"
#endif
#ifndef TWK_DOWNLOAD_PAGE
#error "TWK_DOWNLOAD_PAGE comes from online/CMakeLists.txt"
#endif

namespace twk {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr size_t kMaxLinkBytes = 300;

} // namespace

std::string makerWebDomain() { return TWK_WEB_DOMAIN; }

std::string defaultDownloadPage() { return TWK_DOWNLOAD_PAGE; }

bool isAllowedLink(std::string_view url) {
    if (url.size() < kScheme.size() || !url.starts_with(kScheme) || url.size() > kMaxLinkBytes) return false;
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) return false;
    const std::string_view rest = url.substr(kScheme.size());
    // Without a delimiter find_first_of gives npos, and substr then takes all that is left.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find_first_of("@\\") != std::string_view::npos) return false;
    const std::string host = toLower(std::string(authority.substr(0, authority.find(':'))));
    const std::string domain = makerWebDomain();
    if (host == domain) return true;
    // The leading dot refuses "nottarnwick.invalid" for the domain "tarnwick.invalid"; the strict
    // size test below refuses a bare ".tarnwick.invalid".
    const std::string suffix = "." + domain;
    return host.size() > suffix.size() && host.ends_with(suffix);
}

} // namespace twk
