#pragma once
// Links to the maker's web site. Every page of the maker that the programs open or
// offer (download pages above all, which a downloaded manifest names) passes
// isAllowedLink first. The web domain and the download page are settings of the build
// (CMake TARNWICK_WEB_DOMAIN and TARNWICK_DOWNLOAD_PAGE).

#include <string>
#include <string_view>

namespace twk {

// The maker's web domain, lower case ("tarnwick.invalid" unless configured).
std::string makerWebDomain();

// The page where releases are downloaded ("https://www.tarnwick.invalid/Tarnwick/"
// unless configured); isAllowedLink accepts it.
std::string defaultDownloadPage();

// True only for "https://" (exact) links of at most 300 bytes, every byte printable
// ASCII (0x21..0x7E), whose authority (from behind "https://" to the first '/', '?',
// '#' or the end) holds neither '@' nor '\', and whose host (the authority up to a ':'),
// lower-cased, is the web domain or ends with "." + domain after at least one more byte.
// A user part or a backslash would make a browser open another host than the one
// checked here. Safe on any input.
bool isAllowedLink(std::string_view url);

} // namespace twk
