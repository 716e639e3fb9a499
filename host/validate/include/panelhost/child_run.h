// Running one piece of work (a check of validate, a scenario file of replay) in a child
// process of its own, so that a crash or a hang of the module is reported and the caller
// goes on: the child is this program again, told where to report with `--child-channel`,
// and its result comes back on a channel of its own in framed messages that carry a token
// fresh for each child. How the channel, the token and the child's processes are kept in
// bounds is told in docs/validate.md.
#pragma once

#include <string>
#include <vector>

#include "panelhost/validate.h"

namespace panelhost {

struct child_limits {
  double timeoutSeconds = 60;  // wall clock, until the result
  int memoryMb = 0;            // address space of the child; 0: none
  int cpuSeconds = 0;          // processor time of the child; 0: none
};

// Runs `program` with `args` and `--child-channel CHANNEL` and waits for its result: the
// status and message the child sent, or `crashed` with the signal (the Windows exit code)
// and what it was doing, or `timedOut`. `name` is left empty.
check_result runInChild(const std::string& program, const std::vector<std::string>& args,
                        const child_limits& limits);

// In the child, before the module is loaded: takes over the channel named by
// `--child-channel` and reads its token; false when `channel` is malformed or the token
// cannot be read.
bool openChildChannel(const std::string& channel);
// In the child: what it is doing now, for the report of a crash or a hang.
void noteChildProgress(const std::string& what);
// In the child: its result, the last thing it sends.
void sendChildResult(check_status status, const std::string& message);

}  // namespace panelhost
