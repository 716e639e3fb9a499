#include "freed_watch.h"

#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#define usable_size _msize
#else
#include <malloc.h>
#define usable_size malloc_usable_size
#endif

namespace {

// Fixed storage: watching must not allocate.
struct range {
  const unsigned char* start;
  std::size_t length;
  bool freed;
  bool trashed;
};
constexpr std::size_t kMaxRanges = 64;
range g_ranges[kMaxRanges];
std::size_t g_count = 0;
bool g_armed = false;

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void release(void* p) {
  if (p != nullptr && g_armed) {
    const auto* block = static_cast<const unsigned char*>(p);
    const std::size_t size = usable_size(p);
    for (std::size_t i = 0; i < g_count; ++i) {
      range& r = g_ranges[i];
      if (!r.freed && r.start >= block && r.start + r.length <= block + size) {
        r.freed = true;
        r.trashed = true;
        for (std::size_t b = 0; b < r.length; ++b) {
          r.trashed = r.trashed && r.start[b] == '#';
        }
      }
    }
  }
  std::free(p);
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace contracttest {

freed_watch::freed_watch() {
  g_count = 0;
  g_armed = true;
}

freed_watch::~freed_watch() {
  g_armed = false;
}

void freed_watch::watch(const void* start, std::size_t length) {
  if (g_count < kMaxRanges && length > 0) {
    g_ranges[g_count++] = {static_cast<const unsigned char*>(start), length, false, false};
  }
}

int freed_watch::freed() const {
  int n = 0;
  for (std::size_t i = 0; i < g_count; ++i) {
    n += g_ranges[i].freed ? 1 : 0;
  }
  return n;
}

std::string freed_watch::states() const {
  std::string text;
  for (std::size_t i = 0; i < g_count; ++i) {
    text += !g_ranges[i].freed ? '-' : g_ranges[i].trashed ? 'F' : 'f';
  }
  return text;
}

int freed_watch::trashed() const {
  int n = 0;
  for (std::size_t i = 0; i < g_count; ++i) {
    n += g_ranges[i].trashed ? 1 : 0;
  }
  return n;
}

}  // namespace contracttest
