#pragma once
// Which vector instructions the byte scans of the core may use. A build with ZV_PORTABLE_SIMD
// uses none: the byte-at-a-time forms that other processors run are then built and tested here.

#if defined(__SSE2__) && !defined(ZV_PORTABLE_SIMD)
// Every x86-64 processor has SSE2: the scans compare 16 bytes at once.
#define ZV_SIMD_SSE2 1
#endif

#if defined(__x86_64__) && !defined(ZV_PORTABLE_SIMD)
// AVX2 is asked of the processor at run time, by the scans that gain from it.
#define ZV_SIMD_AVX2 1
#endif
