#pragma once
// Which vector instructions the fast paths may use. Every block written for them
// has a plain fallback beside it that gives the same results; a build with
// TWK_NO_SIMD defined (the CMake option of that name) compiles the fallbacks
// instead, so that CI builds and tests them too.
//   TWK_SSE2    1 when SSE2 intrinsics are used (<emmintrin.h> included here)
//   TWK_INT128  1 when unsigned __int128 masks are used

#if defined(__SSE2__) && !defined(TWK_NO_SIMD)
#define TWK_SSE2 1
#include <emmintrin.h>
#else
#define TWK_SSE2 0
#endif

#if defined(__SIZEOF_INT128__) && !defined(TWK_NO_SIMD)
#define TWK_INT128 1
#else
#define TWK_INT128 0
#endif
