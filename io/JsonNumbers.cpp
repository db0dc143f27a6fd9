#include "io/JsonNumbers.h"

#include <cmath>
#include <limits>

namespace twk {

std::int32_t jsonToInt32(double value) {
    // The open interval (-2^31 - 1, 2^31) is exactly what truncates into range.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::uint32_t jsonToUint32Bits(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

float jsonToFloat(double value) {
    // From halfway between FLT_MAX and 2^128 upwards, round-to-nearest gives an infinity; the cast
    // itself is only defined inside the float range.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isfinite(value) && std::fabs(value) >= kOverflow)
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace twk
