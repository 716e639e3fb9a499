// Running one check in a child process of its own: the child is this program again, run as
// `validate --in-process --check NAME ... --child-channel CHANNEL`, and reports on a channel
// of its own (a pipe that nothing it starts inherits) in framed, checked messages. The frames
// carry a token that the child reads from a descriptor of its own, closed before the module
// loads, so that the token is on no command line and in no environment.
#pragma once

#include <string>
#include <vector>

#include "checks.h"
#include "panelhost/child_run.h"

namespace panelhost {

// Runs `program` with `args` and waits for its result, at most `limits.timeoutSeconds`; a
// child that does not report in time is killed and the check reported as timed out, with
// what it was doing. Nothing the child starts outlives the call: on Linux its process group
// is killed and so is every process it left behind that came to this one as their
// subreaper; a SIGINT, SIGTERM or SIGHUP meanwhile ends them first, then this program; the
// child dies with this program. On Windows the child runs in a job that is killed on close.
check_outcome runCheckInChild(const std::string& program, const std::vector<std::string>& args,
                              const child_limits& limits);

// In the child: sends the check's result on the channel.
void sendChildResult(const check_outcome& outcome);

// Runs `body` here; an exception that escapes is a crash.
check_outcome runHere(const check_definition& definition, const check_context& context);

}  // namespace panelhost
