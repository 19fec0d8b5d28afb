#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz target: when it fails, the input that broke it is a crash libFuzzer
// keeps, so the check aborts with the line rather than throwing into the harness.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
