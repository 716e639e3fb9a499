// How `run` tells that the module ended the process from inside a call into it, naming the
// call ("the module ended the process during notify (tick 1)"):
// - exit(): an atexit handler says so and ends the process with kModuleEndedExit instead
//   of the status the module gave;
// - a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on the module thread: a
//   handler on a stack of its own (so that a stack overflow is told too) says so with
//   async-signal-safe calls only, then raises the signal again with its default action.
// On Windows exit() is told alike; a fatal exception on the module thread is told by the
// unhandled exception filter, which then ends the process with the exception's code, and
// abort() (SIGABRT from the C library) by a handler of that signal.
#pragma once

#include <string>

namespace panelhost {

constexpr int kModuleEndedExit = 1;

// Installs the handlers, once for the process, before the module is loaded.
void watchModuleEnd();

// On the module thread: the call into the module under way (see
// host_session::call_listener), "" once it has returned.
void noteModuleCall(const std::string& call);

}  // namespace panelhost
