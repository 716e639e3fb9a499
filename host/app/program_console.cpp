#include "program_console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace panelhost {

#ifdef _WIN32

namespace {

UINT outputBefore = 0;
UINT inputBefore = 0;

void restoreCodePages() {
  if (outputBefore != 0) {
    SetConsoleOutputCP(outputBefore);
  }
  if (inputBefore != 0) {
    SetConsoleCP(inputBefore);
  }
}

}  // namespace

void useUtf8Console() {
  // Zero without a console (output to a file or a pipe): then there is nothing to set.
  outputBefore = GetConsoleOutputCP();
  inputBefore = GetConsoleCP();
  if (outputBefore == 0 && inputBefore == 0) {
    return;
  }
  if (outputBefore != CP_UTF8 || inputBefore != CP_UTF8) {
    std::atexit(restoreCodePages);
  }
  if (outputBefore != CP_UTF8) {
    SetConsoleOutputCP(CP_UTF8);
  }
  if (inputBefore != CP_UTF8) {
    SetConsoleCP(CP_UTF8);
  }
}

bool consoleIsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

#else

void useUtf8Console() {}

bool consoleIsOwn() {
  return false;
}

#endif

}  // namespace panelhost
