/*
 * Records the sizes of array allocations and the addresses of array frees through the global
 * allocation hooks while a probe lives. The records belong to the file, not to the probe object,
 * so constructing a probe clears them.
 */
#include "array_alloc_probe.h"

#include "allocation_hooks.h"

namespace {

// Fixed storage: recording must not allocate.
constexpr std::size_t kMaxRecords = 256;
std::size_t g_sizes[kMaxRecords];
std::size_t g_sizeCount = 0;
const void* g_freed[kMaxRecords];
std::size_t g_freedCount = 0;
vurtest::allocation_hooks g_before;

void allocated(void* /*block*/, std::size_t size, bool array) {
  // Plain new is ignored, and once 256 sizes are held, later ones are dropped.
  if (array && g_sizeCount < kMaxRecords) {
    g_sizes[g_sizeCount++] = size;
  }
}

void releasing(void* block, bool array) {
  if (array && g_freedCount < kMaxRecords) {
    g_freed[g_freedCount++] = block;
  }
}

}  // namespace

namespace fwtest {

array_alloc_probe::array_alloc_probe() {
  g_sizeCount = 0;
  g_freedCount = 0;
  g_before = vurtest::setAllocationHooks({allocated, releasing});
}

array_alloc_probe::~array_alloc_probe() {
  vurtest::setAllocationHooks(g_before);
}

std::vector<std::size_t> array_alloc_probe::sizes() const {
  return std::vector<std::size_t>(g_sizes, g_sizes + g_sizeCount);
}

bool array_alloc_probe::freed(const void* buffer) const {
  // Only addresses are compared, so asking about an already freed buffer never reads it.
  for (std::size_t i = 0; i < g_freedCount; ++i) {
    if (g_freed[i] == buffer) {
      return true;
    }
  }
  return false;
}

}  // namespace fwtest
