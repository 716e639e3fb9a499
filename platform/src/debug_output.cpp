#include "vexa/debug_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace vexa {
namespace {
debug_sink g_sink = nullptr;
void* g_context = nullptr;
}  // namespace

void debugOutput(const char* line) {
  if (line == nullptr) {
    line = "";
  }
  if (g_sink != nullptr) {
    g_sink(line, g_context);
    return;
  }
#ifdef _WIN32
  OutputDebugStringA(line);
#else
  std::fprintf(stderr, "%s\n", line);
#endif
}

void setDebugSink(debug_sink sink, void* context) {
  g_sink = sink;
  g_context = context;
}

}  // namespace vexa
