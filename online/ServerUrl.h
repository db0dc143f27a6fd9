#pragma once
// Which server addresses the program may talk to at all. Every request to a web
// server, and every address that a setting or an environment variable overrides,
// passes through isAllowedServerUrl first.

#include <string>
#include <string_view>

namespace twk {

// ---- Address parts ----------------------------------------------------------

// The host part of `url`: from right after the first "://" to the first ':', '/',
// '?' or '#' after it (or the end). Empty when `url` is at most 2 bytes long or holds
// no "://". No lower-casing, no removal of a user part ("https://user@h:1/p" gives
// "user@h"), no bracketed IPv6. Safe on any input.
std::string urlHost(std::string_view url);

// True when `host` lies in the reserved ".invalid" domain (compared in lower case,
// after dropping one trailing dot): the build's placeholder for a service address
// that was never configured, which is never looked up.
bool isUnconfiguredHost(std::string_view host);

// ---- The address rule -------------------------------------------------------

// True when the program may send a request to `url`: "https://" (exact, case-sensitive)
// with a non-empty host, or "http://" with the host exactly "127.0.0.1" or "localhost"
// (a port may follow). A URL whose authority (from "://" to the first '/', '?' or '#')
// holds '@' is always refused: libcurl would contact the host behind the user part,
// not the one checked here. Safe on any input.
bool isAllowedServerUrl(std::string_view url);

} // namespace twk
