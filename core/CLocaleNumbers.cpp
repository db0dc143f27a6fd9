#include "core/CLocaleNumbers.h"

#include <clocale>
#include <cstdlib>

#include <locale.h>

namespace twk {
namespace {

// One C locale for the whole process, made on first use (thread-safe static).
locale_t cLocale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

} // namespace

double parseCDouble(const char* text, const char** end) {
    char* stop = nullptr;
    const locale_t loc = cLocale();
    // Without memory for a locale object the process locale serves; the programs
    // never change it from "C".
    const double v = loc ? ::strtod_l(text, &stop, loc) : std::strtod(text, &stop);
    *end = stop;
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
