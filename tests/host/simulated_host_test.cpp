// The host's side of each command, driven as the module drives it (hostCommand), with no
// module loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "panelhost/simulated_host.h"
#include "panelhost/transcript.h"

namespace panelhost {
namespace {

// Each test gets a fresh host built from defaultRouterConfig(), so no warnings, routes or timers
// carry over. The expected values below lean on that configuration: router device 7, 128 sources,
// source 12 named "Camera 12" and destination 34 named "Record 2".
class SimulatedHostTest : public ::testing::Test {
 protected:
  SimulatedHostTest() : host(defaultRouterConfig()) {}

  // Sends a command; returns the reply (copied) and hands a read reply back as the module
  // does.
  std::string send(const std::string& text, bool* replied = nullptr) {
    char* reply = host.hostCommand(text.c_str(), kHostCommandExecute);
    if (replied != nullptr) {
      *replied = reply != nullptr;
    }
    // The reply is copied before the hand-back below, because its buffer must not be read once it
    // has been released.
    std::string copy = reply != nullptr ? reply : "";
    const std::string code = text.substr(0, 2);
    // The reply to PS is only a success flag and stays the host's, so it is the one code whose
    // reply is not released.
    if (reply != nullptr && code != "PS") {
      host.hostCommand(reply, kHostCommandRelease);
    }
    return copy;
  }
  void show() {
    bool replied = false;
    send(std::string("PS '1' '") + VUR_LAYOUT_PATH + "'", &replied);
    // A failed ASSERT here returns from show() only and the calling test runs on, which is why the
    // first test asserts layoutShown() again before it uses the controls.
    ASSERT_TRUE(replied);
  }
  std::string lastWarning() const {
    // With no warning at all this gives an empty text, so a test searching it fails cleanly
    // instead of calling back() on an empty list.
    return host.warnings().empty() ? std::string() : host.warnings().back().text;
  }

  simulated_host host;
};

TEST_F(SimulatedHostTest, ps_shows_the_layout_and_fills_the_lists) {
  show();
  ASSERT_TRUE(host.layoutShown());
  EXPECT_EQ(host.panel(), "1");
  control_state* sources = host.control("Sources");
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->items.size(), 128u);
  // List items count from 0 and router numbers from 1: item 11 is source 12, and item 33 below is
  // destination 34.
  EXPECT_EQ(sources->items[11], "Camera 12");
  EXPECT_EQ(host.control("Destinations")->items[33], "Record 2");
  EXPECT_FALSE(host.control("Take")->enabled);
  EXPECT_TRUE(host.warnings().empty());
}

TEST_F(SimulatedHostTest, ps_of_a_missing_or_faulty_layout_answers_null_and_says_where) {
  bool replied = true;
  send("PS '1' 'no/such/panel.vexa_ui'", &replied);
  EXPECT_FALSE(replied);
  EXPECT_NE(lastWarning().find("no/such/panel.vexa_ui: cannot open the file"), std::string::npos)
      << lastWarning();
  EXPECT_FALSE(host.layoutShown());
}

TEST_F(SimulatedHostTest, controls_take_properties_and_answer_them) {
  show();
  send("TP 'text=12' '1' 'New'");
  send("TP 'statesheet=ZQ_TakeLow' '1' 'Take'");
  send("CE '1' 'Take'");
  EXPECT_EQ(host.control("New")->properties["text"], "12");
  EXPECT_TRUE(host.control("Take")->enabled);
  EXPECT_EQ(send("TG '1' 'New' 'text'"), "text=12");
  EXPECT_EQ(send("TG '1' 'Take' 'statesheet'"), "statesheet=ZQ_TakeLow");
  // A property that was never set is still answered, with its name and an empty value, rather than
  // with null.
  EXPECT_EQ(send("TG '1' 'New' 'value'"), "value=");
  send("CD '1' 'Take'");
  EXPECT_FALSE(host.control("Take")->enabled);
  EXPECT_TRUE(host.warnings().empty());
  // send() handed back each of the three TG replies, so none may still be counted as out.
  EXPECT_EQ(host.outstandingReplies(), 0u);
}

TEST_F(SimulatedHostTest, commands_naming_what_is_not_there_are_noted_and_answer_null) {
  // Each row pairs a command with a fragment of the warning it must cause. The fragment is
  // searched for, not compared whole, so the wording around it may change.
  const struct {
    const char* text;
    const char* warning;
  } cases[] = {
      {"TP 'text=1' '1' 'Nope'", "TP names no control of the layout: \"Nope\""},
      {"CE '2' 'Take'", "CE names panel \"2\""},
      {"TG '1' 'Nope' 'text'", "TG names no control"},
      {"TP 'statesheet=Blue' '1' 'Take'", "statesheet \"Blue\""},
      {"RC 9 1 1 ',' 0", "RC names device 9"},
      {"RC 7 0 34 ',' 0", "source 0 is not within 1 to 128"},
      {"RR 7 1 129", "RR range 1 to 129"},
      {"RP 8 1 2", "RP names device 8"},
      {"ET 1 -5", "negative interval"},
      {"XX 1", "malformed command \"XX 1\": unknown command \"XX\""},
      {"RN 7 0 x", "malformed command \"RN 7 0 x\""},
      {"TP '1' 'New'", "TP refused: 70004 bytes of property and value on \"New\""},
  };
  show();
  for (const auto& c : cases) {
    bool replied = true;
    std::string text = c.text;
    if (text == "TP '1' 'New'") {
      text = "TP '" + std::string(70000, 'x') + "' '1' 'New'";
    }
    send(text, &replied);
    EXPECT_FALSE(replied) << c.text;
    EXPECT_NE(lastWarning().find(c.warning), std::string::npos)
        << c.text << " -> " << lastWarning();
  }
  // The refused RC, RR and RP rows must not leave a report behind in the queue.
  EXPECT_FALSE(host.hasPending());
}

TEST_F(SimulatedHostTest, look_ups_answer_from_the_router) {
  show();
  bool replied = false;
  EXPECT_EQ(send("SD 'VUR SDI Router'"), "7");
  send("SD 'Other Router'", &replied);
  EXPECT_FALSE(replied);
  EXPECT_EQ(send("RN 7 0 12"), "Camera 12");
  EXPECT_EQ(send("RN 7 1 34"), "Record 2");
  // These are the edges of a look-up: the index just below and just above 1 to 128, a database
  // other than 0 and 1, and a device that is not the router.
  for (const char* unknown : {"RN 7 0 0", "RN 7 0 129", "RN 7 2 1", "RN 8 0 1"}) {
    send(unknown, &replied);
    EXPECT_FALSE(replied) << unknown;
  }
  // The argument selects by the start of the name: 'N' finds New and NewSrcName but not DestName,
  // in the same order as the full list.
  EXPECT_EQ(send("XI '1' 'N'"), "New,NewSrcName");
  EXPECT_EQ(send("XI '1' ''"),
            "Sources,Destinations,New,NewSrcName,Did,DestName,Old,OldSrcName,Take,Clear");
  send("XI '1' 'alm_'", &replied);
  EXPECT_FALSE(replied);
  // An unknown router, an index out of range or a prefix that matches no control is an ordinary
  // "no", answered with null but not noted as a warning.
  EXPECT_TRUE(host.warnings().empty());
}

TEST_F(SimulatedHostTest, routes_owe_revertives_only_for_registered_destinations) {
  send("RC 7 12 34 ',' 0");
  // Nothing is registered yet, so the route is made without a report. Crosspoints count from 0, so
  // destination 34 is entry 33.
  EXPECT_FALSE(host.hasPending());
  EXPECT_EQ(host.routers().byNumber(7)->crosspoints[33], 12);

  send("RR 7 30 40");
  send("RC 7 5 34 ',' 0");
  send("RC 7 5 41 ',' 0");
  // Of the two routes only destination 34 lies within 30 to 40. Taking the queue also empties it,
  // so each later check counts only what was added since.
  auto owed = host.takePending();
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].device, 7);
  EXPECT_EQ(owed[0].index, 34);
  EXPECT_EQ(owed[0].value, 5);
  EXPECT_EQ(owed[0].text, "Camera 5");

  // Without 'ADD' a registration replaces the device's earlier ones; with it, it adds.
  send("RR 7 41 41");
  send("RC 7 6 34 ',' 0");
  EXPECT_FALSE(host.hasPending());
  send("RR 7 34 34 'ADD'");
  std::string error;
  // A route made by another panel is reported like the panel's own. Getting both 34 and 41 shows
  // that 'ADD' kept the earlier registration of 41.
  ASSERT_TRUE(host.routeAsOtherPanel(7, 7, 34, error)) << error;
  ASSERT_TRUE(host.routeAsOtherPanel(7, 7, 41, error)) << error;
  EXPECT_EQ(host.takePending().size(), 2u);

  // A poll reports every destination of its range, registered or not.
  send("RP 7 1 3");
  owed = host.takePending();
  ASSERT_EQ(owed.size(), 3u);
  EXPECT_EQ(owed[2].index, 3);
  // No route in this test touches destination 3, so it still has its starting source, which is
  // also 3.
  EXPECT_EQ(owed[2].value, 3);
  EXPECT_EQ(owed[2].text, "Camera 3");
}

TEST_F(SimulatedHostTest, timers_start_restart_stop_and_fall_due_in_order) {
  send("ET 1 1000");
  send("ET 2 300");
  EXPECT_EQ(host.timerInterval(1), 1000);
  int id = 0;
  EXPECT_FALSE(host.takeDueTimer(299, id));
  std::vector<std::pair<int, std::int64_t>> ticks;
  // Each call hands out one due timer, the earliest first, and moves now() to the moment it was
  // due. Timer 2 comes at 300, 600 and 900, then timer 1 at 1000; the next tick of timer 2, at
  // 1200, is past the limit and ends the loop.
  while (host.takeDueTimer(1000, id)) {
    ticks.emplace_back(id, host.now());
  }
  EXPECT_EQ(ticks,
            (std::vector<std::pair<int, std::int64_t>>{{2, 300}, {2, 600}, {2, 900}, {1, 1000}}));

  // A restart counts a whole interval from now.
  host.setNow(1500);
  send("ET 1 1000");
  // Setting the clock runs no timers, so timer 2 is still due at 1200 although now is 1500. Once
  // it is stopped, timer 1 is next at 1500 + 1000 = 2500.
  EXPECT_EQ(host.nextDue(), std::optional<std::int64_t>(1200));  // timer 2
  send("ET 2");
  EXPECT_EQ(host.nextDue(), std::optional<std::int64_t>(2500));
  send("ET 1 0");
  // An interval of 0 stops a timer just as leaving the interval out does, and a stopped timer
  // reads as -1.
  EXPECT_EQ(host.timerInterval(1), -1);
  EXPECT_FALSE(host.nextDue().has_value());
}

TEST_F(SimulatedHostTest, every_command_is_recorded_with_its_reply_and_cause) {
  host.setCause("start-up");
  send("SD 'VUR SDI Router'");
  // A cause is stamped on the commands that follow it until the next one is set.
  host.setCause("choose Sources 12");
  send("XX");
  ASSERT_EQ(host.commands().size(), 2u);
  EXPECT_EQ(host.commands()[0].text, "SD 'VUR SDI Router'");
  EXPECT_TRUE(host.commands()[0].replied);
  EXPECT_EQ(host.commands()[0].reply, "7");
  EXPECT_EQ(host.commands()[0].cause, "start-up");
  // Sequence numbers start at 1, so the second command has 2. A malformed command is recorded too,
  // marked as not replied.
  EXPECT_EQ(host.commands()[1].sequence, 2u);
  EXPECT_FALSE(host.commands()[1].replied);
  EXPECT_EQ(host.commands()[1].cause, "choose Sources 12");
}

// A text with line breaks or other control characters is executed as sent but kept (and so
// shown) escaped, so that it can never make a line of its own in a transcript.
TEST_F(SimulatedHostTest, control_characters_in_texts_are_kept_escaped) {
  show();
  // The line break followed by "> RC ..." imitates a command line of a transcript; the last two
  // bytes are control characters at either end of the range that is escaped.
  const std::string forged = "a\r\n> RC 7 1 1 ',' 0\x01\x7f";
  send("TP 'text=" + forged + "' '1' 'New'");
  EXPECT_EQ(send("TG '1' 'New' 'text'"), "text=" + forged);  // the module gets it back whole
  send("XX " + forged);
  // The four are PS, TP, TG and XX; the release of a reply is not recorded as a command.
  ASSERT_EQ(host.commands().size(), 4u);
  EXPECT_EQ(host.commands()[1].text, "TP 'text=a\\x0D\\x0A> RC 7 1 1 ',' 0\\x01\\x7F' '1' 'New'");
  EXPECT_EQ(host.commands()[2].reply, "text=a\\x0D\\x0A> RC 7 1 1 ',' 0\\x01\\x7F");
  ASSERT_FALSE(host.warnings().empty());
  const auto oneLine = [](const std::string& line) {
    for (char c : line) {
      // Plain char may be signed, and then a byte above 0x7F would be negative and wrongly count
      // as below 0x20.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        return false;
      }
    }
    return true;
  };
  for (const command_record& c : host.commands()) {
    EXPECT_TRUE(oneLine(transcriptLine(c))) << transcriptLine(c);
  }
  for (const host_warning& w : host.warnings()) {
    EXPECT_TRUE(oneLine(transcriptLine(w))) << transcriptLine(w);
  }
}

// The resident size of this process in bytes; 0 where it cannot be read, or does not
// follow what is freed (AddressSanitizer keeps freed memory in quarantine).
std::size_t residentBytes() {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  // The first two numbers of statm are the total and the resident size, both in pages, which are
  // taken as 4096 bytes each: 1000 resident pages give 4,096,000.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) {
    return 0;
  }
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return read == 2 ? resident * 4096u : 0;
#else
  return 0;
#endif
}

// A module sending a huge text on every event: history keeps the start of each, and only
// so many bytes of them in all.
TEST_F(SimulatedHostTest, history_clips_huge_texts_and_is_bounded_in_bytes) {
  show();
  const std::size_t before = residentBytes();
  std::string huge = "TP 'text=" + std::string(std::size_t{16} << 20, 'x') + "' '1' 'New'";
  for (int event = 0; event < 24; ++event) {
    // Index 9 is the first byte after "TP 'text=", so each event sends a different text. The last,
    // event 23, writes 'a' + 23 = 'x', which the check of the first ten characters expects.
    huge[9] = static_cast<char>('a' + event);
    host.hostCommand(huge.c_str(), kHostCommandExecute);
    host.warn("host", huge);
    host.note(huge);
  }
  // Assigning a new string gives up the 16 MiB buffer, which clear() might keep, so that it does
  // not count in the resident size measured below.
  huge = std::string();
  const command_record& last = host.commands().back();
  EXPECT_EQ(last.text.size(), session_state::kTextKept + 3);
  EXPECT_EQ(last.text.substr(0, 10), "TP 'text=x");
  EXPECT_EQ(last.text.substr(last.text.size() - 3), "...");
  EXPECT_LT(host.control("New")->properties["text"].size(), 100u);  // too long to set
  std::size_t kept = 0;
  for (const command_record& c : host.commands()) {
    kept += c.text.size() + c.reply.size() + c.cause.size();
  }
  for (const host_warning& w : host.warnings()) {
    kept += w.text.size();
  }
  for (const host_event& e : host.events()) {
    kept += e.text.size();
  }
  // Allows four texts an event: the command, the host's warning that refuses it, and the explicit
  // warn and note, each clipped and ended with "...".
  EXPECT_LE(kept, 24u * 4 * (session_state::kTextKept + 3));
  if (before != 0) {
    // Unbounded, the texts alone would take over 1 GB; a generous margin over what is kept.
    EXPECT_LT(residentBytes(), before + (std::size_t{256} << 20));
  }
}

// 200,000 polls of 128 destinations in one call: the queue stops at its bound at once,
// and the rest are counted, never queued first.
TEST_F(SimulatedHostTest, a_flood_of_polls_queues_at_most_the_bound) {
  const std::size_t before = residentBytes();
  for (int i = 0; i < 200000; ++i) {
    host.hostCommand("RP 7 1 128", kHostCommandExecute);
  }
  if (before != 0) {
    EXPECT_LT(residentBytes(), before + (std::size_t{256} << 20));
  }
  EXPECT_EQ(host.takePending().size(), simulated_host::kMaxPending);
  // The calls ask for 200,000 * 128 = 25,600,000 reports, and whatever exceeds the bound must be
  // counted. Reading the count resets it, as the next line checks.
  EXPECT_EQ(host.takeDropped(), std::size_t{200000} * 128 - simulated_host::kMaxPending);
  EXPECT_EQ(host.takeDropped(), 0u);
  // Once emptied, the queue takes reports again, so a flood does not block later polls.
  host.hostCommand("RP 7 1 3", kHostCommandExecute);
  EXPECT_EQ(host.takePending().size(), 3u);
}

TEST_F(SimulatedHostTest, replies_are_the_hosts_until_handed_back_once) {
  // The host is called directly, since send() would hand the reply back before it could be
  // counted.
  char* reply = host.hostCommand("RN 7 0 1", kHostCommandExecute);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(host.outstandingReplies(), 1u);
  host.hostCommand(reply, kHostCommandRelease);
  EXPECT_EQ(host.outstandingReplies(), 0u);
  EXPECT_TRUE(host.warnings().empty());
  host.hostCommand(nullptr, kHostCommandRelease);  // a null is ignored
  EXPECT_TRUE(host.warnings().empty());
  char foreign[] = "x";
  host.hostCommand(foreign, kHostCommandRelease);
  EXPECT_NE(lastWarning().find("never gave"), std::string::npos);
  host.hostCommand("AS", 3);
  EXPECT_NE(lastWarning().find("code 3"), std::string::npos);
}

}  // namespace
}  // namespace panelhost
