// Index of this file
//   Reference rule   strtod_l / strtof_l in the C locale (parseCDouble, parseCFloat)
//   Fast path        decimalByFromChars: the plain decimal forms through std::from_chars, which
//                    rounds as correctly as strtod and so gives the same bits; everything else
//                    (a leading '+' or blank, hex, inf, nan, a value out of range) is handed back
//   After a change   tests/core/CLocaleNumbersTest.cpp (the fast path against strtod_l), the
//                    JSON and graph text tests, and the rows "JSON read" and "graph: read, check,
//                    run" of bench/
#include "core/CLocaleNumbers.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string>
#include <system_error>

#include <locale.h>

namespace twk {
namespace {

// One C locale for the whole process, made on first use (thread-safe static).
locale_t cLocale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

double strtodC(const char* text, const char** end) {
    char* stop = nullptr;
    const locale_t loc = cLocale();
    // Without memory for a locale object the process locale serves; the programs
    // never change it from "C".
    const double v = loc ? ::strtod_l(text, &stop, loc) : std::strtod(text, &stop);
    *end = stop;
    return v;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal forms ([-]digits[.digits][e[+-]digits], or starting at the point) read by
// from_chars over [text, last). `next` is the character after last as strtod would see it
// (0 at the end of the text). False for anything strtod might read otherwise.
bool decimalByFromChars(const char* text, const char* last, char next, double& value, const char*& stop) {
    if (text == last) return false;
    const char* body = *text == '-' ? text + 1 : text;
    if (body == last || !(isDigit(*body) || *body == '.')) return false; // '+', blanks, inf, nan
    const auto r = std::from_chars(text, last, value, std::chars_format::general);
    if (r.ec != std::errc()) return false; // out of range: strtod's own result
    const char after = r.ptr < last ? *r.ptr : next;
    if (after == 'x' || after == 'X') return false; // "0x1p3" is a hex float to strtod
    stop = r.ptr;
    return true;
}

inline bool numberChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

} // namespace

double parseCDouble(const char* text, const char** end) {
    const char* last = text;
    while (numberChar(*last)) ++last;
    double v = 0.0;
    const char* stop = nullptr;
    if (decimalByFromChars(text, last, *last, v, stop)) {
        *end = stop;
        return v;
    }
    return strtodC(text, end);
}

double parseCDouble(const char* text, const char* last, const char** end) {
    double v = 0.0;
    const char* stop = nullptr;
    if (decimalByFromChars(text, last, '\0', v, stop)) {
        *end = stop;
        return v;
    }
    // strtod reads at most the word of letters, digits and signs ahead ("nan(...)" included),
    // after blanks: a copy of that much gives its answer without copying the rest.
    const char* wordEnd = text;
    while (wordEnd < last && (*wordEnd == ' ' || (*wordEnd >= '\t' && *wordEnd <= '\r'))) ++wordEnd;
    while (wordEnd < last) {
        const char c = *wordEnd;
        const bool wordChar =
            numberChar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '(' || c == ')';
        if (!wordChar) break;
        ++wordEnd;
    }
    const std::string word(text, wordEnd);
    const char* wordStop = nullptr;
    v = strtodC(word.c_str(), &wordStop);
    *end = text + (wordStop - word.c_str());
    return v;
}

float parseCFloat(const char* text, const char** end) {
    char* stop = nullptr;
    const locale_t loc = cLocale();
    const float v = loc ? ::strtof_l(text, &stop, loc) : std::strtof(text, &stop);
    *end = stop;
    return v;
}

} // namespace twk
