// The debugger output: OutputDebugStringA on Windows, standard error elsewhere.
#pragma once

namespace vexa {

// Writes one diagnostic line. `line` is borrowed for the call; no line end is expected.
void debugOutput(const char* line);

// Tests redirect the output here; a null sink restores the default. Not exported from the
// module. `context` is borrowed and must outlive the redirection.
using debug_sink = void (*)(const char* line, void* context);
void setDebugSink(debug_sink sink, void* context);

}  // namespace vexa
