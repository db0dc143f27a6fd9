#pragma once
// Percent-encoding for URL queries and form bodies. All three are safe on any input
// and never check UTF-8: they work on bytes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

// Ordered (name, value) pairs of a form body or a URL query.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes '%' and two upper-case hex
// digits (a space is "%20", never '+').
std::string percentEncode(std::string_view bytes);

// Turns "%" and two hex digits (either case) into their byte and '+' into a space;
// a '%' without two hex digits behind it is kept as it is.
std::string percentDecode(std::string_view text);

// "name=value" pairs, both sides percent-encoded, joined with '&', in the given order.
// An empty list gives "", a pair of two empty texts gives "=".
std::string formEncode(const FormFields& fields);

} // namespace twk
