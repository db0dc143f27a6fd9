#pragma once
// Conversions of JSON numbers (doubles from outside files) to the record's integer and float fields.
// Each is defined for every input, NaN and infinities included; none is an out-of-range cast.

#include <cstdint>

namespace twk {

// Truncated toward zero; NaN, an infinity or a value outside the int32 range gives INT32_MIN.
std::int32_t jsonToInt32(double value);

// Truncated toward zero to int64, then its low 32 bits (-1 gives 4294967295, 2^32 gives 0);
// NaN, an infinity or a value outside the int64 range gives 0.
std::uint32_t jsonToUint32Bits(double value);

// Rounded to the nearest float; magnitudes beyond the float range become infinities.
float jsonToFloat(double value);

} // namespace twk
