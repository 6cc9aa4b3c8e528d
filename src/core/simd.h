#pragma once

// Whether the SSE2 instructions may be used (every x86-64 processor has them), with their header.
// The code that uses them keeps a plain C++ path for other processors.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TELVA_SSE2 1
#else
#define TELVA_SSE2 0
#endif
