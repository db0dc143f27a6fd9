/*
 * Decides from the text of an address alone, without any lookup, whether a request may go there.
 * The host is cut out by plain searching, so the rule first refuses authorities for which that cut
 * would be misleading.
 */
#include "online/ServerUrl.h"

#include "core/TextUtil.h"

namespace twk {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// The authority: from right after the first "://" to the first '/', '?' or '#'.
std::string_view authority(std::string_view url) {
    const size_t start = url.find(kSchemeEnd);
    if (start == std::string_view::npos) return {};
    const std::string_view rest = url.substr(start + kSchemeEnd.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

} // namespace

std::string urlHost(std::string_view url) {
    if (url.size() <= 2) return {};
    const size_t start = url.find(kSchemeEnd);
    if (start == std::string_view::npos) return {};
    const std::string_view rest = url.substr(start + kSchemeEnd.size());
    return std::string(rest.substr(0, rest.find_first_of(":/?#")));
}

bool isUnconfiguredHost(std::string_view host) {
    std::string h = toLower(std::string(host));
    if (!h.empty() && h.back() == '.') h.pop_back();
    constexpr std::string_view kDomain = ".invalid";
    // Matches "invalid" itself or a name ending in ".invalid" with something before it;
    // "myinvalid" does not match because the dot is compared too.
    return h == kDomain.substr(1) ||
           (h.size() > kDomain.size() && h.compare(h.size() - kDomain.size(), kDomain.size(), kDomain) == 0);
}

bool isAllowedServerUrl(std::string_view url) {
    if (authority(url).find('@') != std::string_view::npos) return false;
    if (url.starts_with("https://")) return !urlHost(url).empty();
    if (url.starts_with("http://")) {
        const std::string host = urlHost(url);
        return host == "127.0.0.1" || host == "localhost";
    }
    return false;
}

} // namespace twk
