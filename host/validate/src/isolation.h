// Running one check in a child process of its own: the child is this program again, run as
// `validate --in-process --check NAME ... --child-channel CHANNEL`, and reports on a channel
// of its own (a pipe that nothing it starts inherits) in framed, checked messages.
#pragma once

#include <string>
#include <vector>

#include "checks.h"

namespace panelhost {

// Runs `program` with `args` and waits for its result, at most `timeoutSeconds`; a child
// that does not report in time is killed and the check reported as timed out, with what it
// was doing.
check_outcome runCheckInChild(const std::string& program, const std::vector<std::string>& args,
                              double timeoutSeconds);

// In the child: takes over the channel named on the command line (so that nothing the
// module starts inherits it); false when `channel` is malformed.
bool openChildChannel(const std::string& channel);
// In the child: sends the check's result on the channel.
void sendChildResult(const check_outcome& outcome);

// Runs `body` here; an exception that escapes is a crash.
check_outcome runHere(const check_definition& definition, const check_context& context);

}  // namespace panelhost
