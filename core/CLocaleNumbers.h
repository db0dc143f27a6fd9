#pragma once
// Numbers in text (model files, JSON, tool output) read by the POSIX strtod/strtof
// grammar (leading '+', hex floats, "inf", "nan") in the C locale, whatever locale
// the process has set.

namespace twk {

// As strtod/strtof: parse from `text`, which must be zero-terminated somewhere
// ahead, and set `*end` past the last character used (`text` when none was).
double parseCDouble(const char* text, const char** end);
float parseCFloat(const char* text, const char** end);

// parseCDouble on the text [text, last), which needs no terminating zero: the same value
// and the same characters used as strtod on a copy of that text would give.
double parseCDouble(const char* text, const char* last, const char** end);

} // namespace twk
