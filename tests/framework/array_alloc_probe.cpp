#include "array_alloc_probe.h"

#include <cstdlib>
#include <new>

namespace {

// Fixed storage: recording must not allocate.
constexpr std::size_t kMaxRecords = 256;
bool g_armed = false;
std::size_t g_sizes[kMaxRecords];
std::size_t g_sizeCount = 0;
const void* g_freed[kMaxRecords];
std::size_t g_freedCount = 0;

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  if (g_armed && g_sizeCount < kMaxRecords) {
    g_sizes[g_sizeCount++] = size;
  }
  return p;
}

void release(void* p) {
  if (p != nullptr && g_armed && g_freedCount < kMaxRecords) {
    g_freed[g_freedCount++] = p;
  }
  std::free(p);
}

}  // namespace

void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace fwtest {

array_alloc_probe::array_alloc_probe() {
  g_sizeCount = 0;
  g_freedCount = 0;
  g_armed = true;
}

array_alloc_probe::~array_alloc_probe() {
  g_armed = false;
}

std::vector<std::size_t> array_alloc_probe::sizes() const {
  return std::vector<std::size_t>(g_sizes, g_sizes + g_sizeCount);
}

bool array_alloc_probe::freed(const void* buffer) const {
  for (std::size_t i = 0; i < g_freedCount; ++i) {
    if (g_freed[i] == buffer) {
      return true;
    }
  }
  return false;
}

}  // namespace fwtest
