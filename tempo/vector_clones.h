// Integer loops that vectorise are built twice, for machines with 8-lane integer multiplies (AVX2)
// and for the baseline instruction set, and the loader picks one copy at start; every result is
// the same integer either way. GCC on x86-64 only. Not under ThreadSanitizer: its runtime is not
// yet running when the loader calls the function that picks the copy.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define METROVO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define METROVO_VECTOR_CLONES
#endif
