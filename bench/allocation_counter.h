// Counts every heap allocation the benchmark executable makes, so that each benchmark can
// report allocations per event beside its time.
#pragma once

#include <cstdint>

namespace vur_bench {

// Allocations so far (operator new in all its forms, and malloc, calloc and realloc where
// the C library lets us count them).
std::uint64_t allocations();

}  // namespace vur_bench
