// The recording host is trusted to catch a module that breaks the reply rules only once each
// of its checks has been seen to fire.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recording_host.h"

namespace fwtest {
namespace {

TEST(RecordingHost, CatchesAPointerItNeverGave) {
  recording_host host;
  // Holds the same text as the default reply, so only the address can give it away.
  char foreign[] = "ok";
  EXPECT_NONFATAL_FAILURE(host.hostCommand(foreign, 5), "never gave");
}

TEST(RecordingHost, CatchesAReadReplyHandedBackTwice) {
  recording_host host;
  char* reply = host.hostCommand("TG '1' 'c' 'value'", 0);
  host.hostCommand(reply, 5);
  // The first hand-back keeps the buffer and its entry, which is how the second is told from a
  // foreign pointer.
  EXPECT_NONFATAL_FAILURE(host.hostCommand(reply, 5), "handed back twice");
}

TEST(RecordingHost, CatchesAKeptReplyHandedBack) {
  for (const char* command : {"PS '1' 'f'", "TP 'a=b' '1' 'c'", "AS", "ET 1"}) {
    SCOPED_TRACE(command);
    // A kept reply is never owed, so the host's end adds no failure outside the macro.
    recording_host host;
    char* reply = host.hostCommand(command, 0);
    EXPECT_NONFATAL_FAILURE(host.hostCommand(reply, 5), "stays the host's");
  }
}

TEST(RecordingHost, CatchesAnUnknownCode) {
  recording_host host;
  // An unknown code is refused before anything is logged or answered, so no debt is left behind.
  EXPECT_NONFATAL_FAILURE(host.hostCommand("AS", 1), "code 1");
  EXPECT_NONFATAL_FAILURE(host.hostCommand("AS", -5), "code -5");
}

TEST(RecordingHost, CatchesAReadReplyNotHandedBack) {
  for (const char* command : {"SD 'R'", "XI '1' 'alm_'", "TG '1' 'c' 'value'", "RN 7 0 1"}) {
    SCOPED_TRACE(command);
    {
      recording_host host;
      host.hostCommand(command, 0);
      // Reporting the breach also settles it, so the host's end right after this stays silent.
      EXPECT_NONFATAL_FAILURE(host.hostCommand("CE '1' 'Take'", 0),
                              "not handed back before the command");
    }
    // The host lives inside the statement so that its destructor, which reports the debt, runs
    // while the macro is catching failures.
    EXPECT_NONFATAL_FAILURE(
        {
          recording_host host;
          host.hostCommand(command, 0);
        },
        "not handed back when the host went away");
  }
}

TEST(RecordingHost, CatchesNullRepliesOutOfPlace) {
  {
    recording_host host;
    host.reply("RN 7 0 1", std::nullopt);
    EXPECT_EQ(host.hostCommand("RN 7 0 1", 0), nullptr);
    EXPECT_EQ(host.owed(), 1u);
    // "AS" reports the owed null and drops it, leaving the destructor nothing to report.
    EXPECT_NONFATAL_FAILURE(host.hostCommand("AS", 0), "null reply to \"RN 7 0 1\"");
  }
  {
    recording_host host;
    host.reply("TG '1' 'c' 'value'", std::nullopt);
    EXPECT_EQ(host.hostCommand("TG '1' 'c' 'value'", 0), nullptr);
    EXPECT_EQ(host.owed(), 0u) << "only RN hands back its null";
    // The null "TG" reply created no debt, so there is nothing for this null to settle.
    EXPECT_NONFATAL_FAILURE(host.hostCommand(nullptr, 5), "no \"RN\" reply was null");
  }
}

TEST(RecordingHost, TrashesAReplyOnceHandedBack) {
  recording_host host;
  host.reply("SD 'R'", std::string("7 3"));
  char* reply = host.hostCommand("SD 'R'", 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, "7 3");
  host.hostCommand(reply, 5);
  // Three characters were overwritten and the closing NUL was left, so "7 3" reads as three marks.
  EXPECT_STREQ(reply, "###");
  EXPECT_EQ(host.owed(), 0u);
}

}  // namespace
}  // namespace fwtest
