/*
 * Keeps a fixed table of byte ranges and, from a hook called as blocks are released, notes whether
 * each range was all '#' at that moment. Constructing a watch empties the table and installs the
 * hook; destroying it puts the previous hooks back. The table belongs to the whole program, so one
 * watch may live at a time.
 */
#include "freed_watch.h"

#include <malloc.h>

#include "allocation_hooks.h"

#ifdef _WIN32
#define usable_size _msize
#else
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

void releasing(void* p, bool /*array*/) {
  const auto* block = static_cast<const unsigned char*>(p);
  const std::size_t size = usable_size(p);
  for (std::size_t i = 0; i < g_count; ++i) {
    range& r = g_ranges[i];
    // A range may lie anywhere inside its block, so a text within a larger allocation is found
    // too. The freed flag keeps the first result if the address is used again.
    if (!r.freed && r.start >= block && r.start + r.length <= block + size) {
      r.freed = true;
      r.trashed = true;
      for (std::size_t b = 0; b < r.length; ++b) {
        r.trashed = r.trashed && r.start[b] == '#';
      }
    }
  }
}

vurtest::allocation_hooks g_before;

}  // namespace

namespace contracttest {

freed_watch::freed_watch() {
  g_count = 0;
  g_before = vurtest::setAllocationHooks({nullptr, releasing});
}

freed_watch::~freed_watch() {
  vurtest::setAllocationHooks(g_before);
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
