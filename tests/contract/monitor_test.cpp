// The contract monitor against an in-process script whose every call the test scripts, and
// an inner host that counts what it gave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "freed_watch.h"
#include "panelhost/contract_monitor.h"
#include "panelhost/event_records.h"
#include "panelhost/validate.h"

namespace {

using panelhost::contract_monitor;
using panelhost::contract_violation;
namespace rule = panelhost::rule;

// Answers the commands whose reply is read (SD, XI, TG, RN) with a fresh text, none for texts
// starting "NULL" and for RN while `namesKnown` is false, and every other command with a
// text that stays its own; checks that only its own replies come back.
class ledger_host final : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override {
    // Releases return from this branch early, so they are counted in releases and never appear in
    // commands.
    if (code == kHostCommandRelease) {
      // A null text passes and is only counted. Any other pointer must be a key of replies_, and
      // erasing its entry frees the buffer, so the pointer must not be read afterwards.
      if (text != nullptr && replies_.erase(text) == 0) {
        ADD_FAILURE() << "the monitor passed on a release of a text this host never gave";
      }
      ++releases;
      // The throw comes after the erase and the count, so a failed release still leaves the ledger
      // balanced and outstanding() does not rise.
      if (throwOnRelease) {
        throw std::runtime_error("the host failed to release");
      }
      return nullptr;
    }
    // The command is logged before the hook runs or a reply is chosen, so one whose hook throws is
    // listed too. A null text must not get here, since a std::string cannot be built from it.
    commands.emplace_back(text);
    // The hook runs while the monitor is still inside this command. Tests use that to call back
    // into the monitor or to throw before a reply exists.
    if (onCommand) {
      onCommand(commands.back());
    }
    if (std::strncmp(text, "NULL", 4) == 0 || (!namesKnown && std::strncmp(text, "RN", 2) == 0)) {
      return nullptr;
    }
    // keptReply_ never enters replies_, so if the monitor passed on a release of it, the check in
    // the release branch would fail the test.
    if (!vexaReplyHandedBack(text)) {
      return keptReply_;
    }
    std::unique_ptr<char[]> reply(new char[16]);
    std::strcpy(reply.get(), "value=1");
    // The address is taken before the move, because reply is null after it. The map then owns the
    // buffer under its own address.
    char* given = reply.get();
    replies_[given] = std::move(reply);
    lastReply = given;
    return given;
  }
  // Replies given out and not yet released; replies from keptReply_ and null replies do not count.
  std::size_t outstanding() const { return replies_.size(); }

  std::vector<std::string> commands;
  std::function<void(const std::string&)> onCommand;
  bool namesKnown = true;
  bool throwOnRelease = false;
  // It keeps its value after the reply is released, so it can be compared as an address but not
  // read.
  char* lastReply = nullptr;
  int releases = 0;

 private:
  // The key compares as a pointer, not as text: two replies that both read "value=1" are separate
  // entries.
  std::map<const char*, std::unique_ptr<char[]>> replies_;
  char keptReply_[3] = "ok";
};

// The script the monitor creates: what it does on each call is set by the test beforehand.
struct script_plan {
  // An empty function is allowed in each of the three hooks: nothing runs at the start, notify
  // returns null, and the end sends "AS".
  std::function<void(script_host*)> atStart;
  std::function<char*(script_host*, void*, int)> onNotify;
  std::function<void(script_host*)> atEnd;  // in place of sending "AS"
  // Each call that reached the script, releases included, in order. The pointers may be dangling
  // by the time a test looks at them, so they are only compared.
  std::vector<std::pair<void*, int>> delivered;
};
// The factory given to create() takes a host and a path but no context, so the script finds its
// plan here. It must be set before create() and stay set until the script is gone, because the
// constructor, notify and the destructor read it.
script_plan* plan = nullptr;

class scripted_script final : public vexa_client_callback {
 public:
  explicit scripted_script(script_host* host) : host_(host) {
    if (plan->atStart) {
      plan->atStart(host_);
    }
  }
  virtual ~scripted_script() {
    // Sending "AS" by default lets tests about other rules destroy the script without adding a
    // violation of the end-session rule.
    if (plan->atEnd) {
      plan->atEnd(host_);
    } else {
      host_->hostCommand("AS", kHostCommandExecute);
    }
  }
#if !VEXA_ABI_MSVC_TABLE
  void* VEXA_THISCALL deleteScript(unsigned flags) override {
    return vexaDeletingDestructor(this, flags);
  }
#endif
  char* VEXA_THISCALL notify(void* data, int code) override {
    // Logged before anything else, so a call missing from delivered is one the monitor did not let
    // through.
    plan->delivered.emplace_back(data, code);
    // Answers come from newAnswer, hence delete[]. A null release does nothing, but a repeated
    // release or a pointer from elsewhere would be undefined behaviour, which is why tests count
    // what gets here.
    if (code == kEventReleaseAnswer) {
      delete[] static_cast<char*>(data);
      return nullptr;
    }
    return plan->onNotify ? plan->onNotify(host_, data, code) : nullptr;
  }

 private:
  script_host* host_;
};

vexa_client_callback* makeScripted(script_host* host, const char* /*path*/) {
  return new scripted_script(host);
}

// The buffer is the caller's until it comes back with the release code, where notify frees it with
// delete[]; the allocation must therefore stay new[]. "abc" takes four bytes with its terminator.
char* newAnswer(const char* text) {
  char* buffer = new char[std::strlen(text) + 1];
  std::strcpy(buffer, text);
  return buffer;
}

// Gives each test a ledger host wrapped in a monitor, with its own plan installed. The script is
// not made until create(), so a test can set the hooks first.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { plan = &plan_; }
  void TearDown() override {
    // The monitor goes before the count is checked, so that whatever it releases on its way out is
    // included. It also goes while plan is still set, since a script ending now would read it.
    monitor_.reset();
    // Whatever the module did, nothing stays out with the host that serves it.
    EXPECT_EQ(inner_.outstanding(), 0u);
    plan = nullptr;
  }

  contract_monitor& monitor() { return *monitor_; }
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void create() { ASSERT_TRUE(monitor_->create(&makeScripted, "/base")); }
  // The rule names in the order reported, duplicates kept, so comparing them checks both the
  // number and the sequence of violations.
  std::vector<std::string> checks() const {
    std::vector<std::string> names;
    for (const auto& violation : monitor_->violations()) {
      names.push_back(violation.rule);
    }
    return names;
  }
  std::string report() const {
    std::string text;
    for (const auto& violation : monitor_->violations()) {
      text += "[" + violation.rule + "] " + violation.event + ": " + violation.detail + "\n";
    }
    return text;
  }

  script_plan plan_;
  ledger_host inner_;
  // Declared last so that it is destroyed first: it works on inner_, and a script it holds may
  // still use plan_.
  std::unique_ptr<contract_monitor> monitor_ = std::make_unique<contract_monitor>(inner_);
};

// ---- what the module does with the host's replies ---------------------------------------

struct module_case {
  // Also becomes the name of the generated test, so it must be unique and made of letters and
  // digits.
  const char* name;
  std::function<void(script_host*)> behaviour;  // run inside notify code 4
  std::vector<std::string> expected;            // rules reported, in order
  // Rows that leave this out get true. With false the ledger answers RN with null, which the
  // NullName rows need.
  bool namesKnown = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const module_case& row, std::ostream* out) {
  *out << row.name;
}

class ModuleRules : public MonitorTest, public ::testing::WithParamInterface<module_case> {};

TEST_P(ModuleRules, ReportsExactlyTheBrokenRule) {
  const module_case& row = GetParam();
  inner_.namesKnown = row.namesKnown;
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      row.behaviour(host);
    }
    return nullptr;
  };
  create();
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick of timer 1");
  // This event does nothing itself. It shows that a fault from the tick stays attributed to the
  // tick and is not reported again by a later call.
  monitor().notify(panelhost::numberAsData(2), kEventNumber, "an event after it");
  // Ending inside the test brings violations found at destruction into the comparison. The
  // script's default "AS" should add none, even in the row that already sent one from an event.
  monitor().destroy();
  ASSERT_EQ(checks(), row.expected) << report();
  if (!row.expected.empty()) {
    EXPECT_EQ(monitor().violations().front().event, "tick of timer 1");
  }
  // A fault of the module is described as "rule at event: detail", without the "host fault: "
  // prefix that the exception test below expects.
  for (const contract_violation& found : monitor().violations()) {
    EXPECT_EQ(panelhost::describeViolation(found),
              found.rule + " at " + found.event + ": " + found.detail)
        << "the module's fault is not the host's";
  }
}

// A TG command, so the ledger answers with a fresh buffer that has to be handed back exactly once.
const char kReadReply[] = "TG '1' 'Take' 'value'";
// A text that neither the host nor newAnswer allocated, so it must never be released or freed. It
// is an array rather than a const literal because notify returns char*.
char ownText[] = "mine";

INSTANTIATE_TEST_SUITE_P(
    Contract, ModuleRules,
    ::testing::Values(
        module_case{"KeepsTheRules",
                    [](script_host* host) {
                      // Read from the inside out: code 0 executes the command, and its reply goes
                      // straight back with code 5. The PS and TP replies further down are left
                      // alone, as handing those back is itself a violation.
                      host->hostCommand(host->hostCommand("SD 'VUR SDI Router'", 0), 5);
                      host->hostCommand(host->hostCommand("RN 7 0 1", 0), 5);
                      host->hostCommand(host->hostCommand("XI '1' 'alm_'", 0), 5);
                      host->hostCommand("PS '1' 'x.vexa_ui'", 0);
                      host->hostCommand("TP 'text=1' '1' 'New'", 0);
                      // The ledger answers this with null, and dropping that null breaks no rule,
                      // unlike the null reply to RN in NullNameReplyKept.
                      host->hostCommand("NULL TG", 0);
                    },
                    {}},
        module_case{
            "NullNameReplyHandedBack",
            [](script_host* host) { host->hostCommand(host->hostCommand("RN 7 0 1", 0), 5); },
            {},
            false},
        module_case{"ReadReplyKept",
                    [](script_host* host) { host->hostCommand(kReadReply, 0); },
                    {rule::kReplyHandedBackOnce}},
        module_case{"ReadReplyHandedBackTwice",
                    [](script_host* host) {
                      char* reply = host->hostCommand(kReadReply, 0);
                      host->hostCommand(reply, 5);
                      // Only this second hand-back is a violation. The ledger would also fail the
                      // test if the monitor passed it on, because the first one removed the entry.
                      host->hostCommand(reply, 5);
                    },
                    {rule::kReplyHandedBackOnce}},
        module_case{"NullNameReplyKept",
                    [](script_host* host) { host->hostCommand("RN 7 0 1", 0); },
                    {rule::kReplyHandedBackOnce},
                    false},
        module_case{"NullNameReplyHandedBackTwice",
                    [](script_host* host) {
                      // A null reply to RN still has to be handed back once. The first null
                      // release settles that, and the second is the one reported.
                      host->hostCommand("RN 7 0 1", 0);
                      host->hostCommand(nullptr, 5);
                      host->hostCommand(nullptr, 5);
                    },
                    {rule::kReplyHandedBackOnce},
                    false},
        module_case{"ShowLayoutReplyHandedBack",
                    [](script_host* host) {
                      // The ledger's reply here is its own fixed text, so this release must stop
                      // at the monitor as well as being reported.
                      host->hostCommand(host->hostCommand("PS '1' 'x.vexa_ui'", 0), 5);
                    },
                    {rule::kReplyNotHandedBack}},
        module_case{"TextPutReplyHandedBack",
                    [](script_host* host) {
                      host->hostCommand(host->hostCommand("TP 'text=1' '1' 'New'", 0), 5);
                    },
                    {rule::kReplyNotHandedBack}},
        module_case{"ForeignPointerHandedBack",
                    [](script_host* host) { host->hostCommand(ownText, 5); },
                    {rule::kHandedBackPointerKnown}},
        module_case{"UnknownCommandCode",
                    [](script_host* host) { host->hostCommand("ET 1", 3); },
                    {rule::kCommandCodeValid}},
        module_case{"NullCommandText",
                    [](script_host* host) { host->hostCommand(nullptr, 0); },
                    {rule::kCommandTextValid}},
        module_case{"EmptyCommandText",
                    [](script_host* host) { host->hostCommand("", 0); },
                    {rule::kCommandTextValid}},
        module_case{"CommandWithLineEnd",
                    [](script_host* host) { host->hostCommand("CE '1' 'Take'\n", 0); },
                    {rule::kCommandTextValid}},
        module_case{"EndSessionFromAnEvent",
                    [](script_host* host) { host->hostCommand("AS", 0); },
                    {rule::kEndSessionLast}}),
    [](const ::testing::TestParamInfo<module_case>& param) { return param.param.name; });

TEST_F(MonitorTest, ReplyHandedBackInALaterCallIsReportedTwice) {
  char* kept = nullptr;
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      // Kept past the end of the tick on purpose. The first violation comes from the tick
      // returning with the reply still out, the second from the late hand-back in the next event.
      kept = host->hostCommand(kReadReply, 0);
    } else if (code == kEventNumber) {
      host->hostCommand(kept, 5);
    }
    return nullptr;
  };
  create();
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick");
  monitor().notify(panelhost::numberAsData(1), kEventNumber, "later");
  ASSERT_EQ(monitor().violations().size(), 2u) << report();
  EXPECT_EQ(monitor().violations()[0].event, "tick");
  EXPECT_NE(monitor().violations()[1].detail.find("after its call had returned"),
            std::string::npos);
}

TEST_F(MonitorTest, ModuleSeesTrashedCopiesOfRepliesOnceHandedBack) {
  char* seen = nullptr;
  std::string whileOut;
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      seen = host->hostCommand(kReadReply, 0);
      // Copied while the reply is still out, because the hand-back on the next line overwrites the
      // buffer.
      whileOut = seen == nullptr ? "(null)" : seen;
      host->hostCommand(seen, 5);
    }
    return nullptr;
  };
  create();
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick");
  EXPECT_TRUE(monitor().clean()) << report();
  // "value=1" has seven characters, so the same buffer is expected to hold seven '#' afterwards,
  // with its terminator intact.
  EXPECT_EQ(whileOut, "value=1");
  ASSERT_NE(seen, nullptr);
  // The module was given the monitor's copy, not the ledger's buffer. lastReply is only compared
  // as an address, since the ledger's buffer may be gone by now.
  EXPECT_NE(seen, inner_.lastReply);
  // Still allocated, so that a late hand-back is recognised, but overwritten.
  EXPECT_EQ(std::string(seen), "#######");
}

TEST_F(MonitorTest, ModuleGetsCopiesOfTheHostsRecords) {
  // The text splits into the name "select", the parts "row" and "2", and the value "34". So count
  // is 2 and parts[1] is "2".
  panelhost::control_event_data event("1", "Destinations", "select.row.2=34");
  revertive_record revertive = panelhost::makeRevertive(7, 34, 12, "Source 12");
  std::string control, name, value, part1, text;
  int count = 0;
  bool hasValue = false;
  const void* controlRecord = nullptr;
  const void* revertiveRecord = nullptr;
  plan_.onNotify = [&](script_host*, void* data, int code) -> char* {
    if (code == kEventControl) {
      const auto* record = static_cast<const control_event_record*>(data);
      controlRecord = record;
      // The fields are copied into strings during the call, because the module's copy of the
      // record does not outlive it.
      control = record->control;
      name = record->message->name;
      value = record->message->value;
      part1 = record->message->parts[1];
      count = record->message->count;
      hasValue = record->message->hasValue;
    } else if (code == kEventRevertive) {
      const auto* record = static_cast<const revertive_record*>(data);
      revertiveRecord = record;
      text = record->text;
      // Added to the part count the control event left, so the order of the two events matters: 2
      // + 7 + 34 + 12 = 55 covers four integer fields in one check.
      count += record->device + record->index + record->value;
    }
    return nullptr;
  };
  create();
  monitor().notify(event.record(), kEventControl, "destination 34");
  monitor().notify(&revertive, kEventRevertive, "revertive");
  EXPECT_NE(controlRecord, event.record());
  EXPECT_NE(revertiveRecord, &revertive);
  EXPECT_EQ(control, "Destinations");
  EXPECT_EQ(name, "select");
  EXPECT_EQ(part1, "2");
  EXPECT_EQ(value, "34");
  EXPECT_TRUE(hasValue);
  EXPECT_EQ(text, "Source 12");
  EXPECT_EQ(count, 2 + 7 + 34 + 12);
  EXPECT_TRUE(monitor().clean()) << report();
}

TEST_F(MonitorTest, QueryAnswerIsCopiedAndHandedBack) {
  std::string query;
  plan_.onNotify = [&](script_host*, void* data, int code) -> char* {
    if (code == kEventQuery) {
      query = data == nullptr ? "(null)" : static_cast<const char*>(data);
      return newAnswer("Take\nClear");
    }
    return nullptr;
  };
  create();
  std::string answer;
  char text[] = "return=all";
  monitor().notify(text, kEventQuery, "query", &answer);
  EXPECT_EQ(query, "return=all");
  EXPECT_EQ(answer, "Take\nClear");
  // Two deliveries: the query, then the release of its answer. By then answer holds its own copy,
  // so freeing the module's buffer does not touch it.
  ASSERT_EQ(plan_.delivered.size(), 2u);
  EXPECT_EQ(plan_.delivered[1].second, kEventReleaseAnswer);
  // The query text is copied on its way in too, so the module never holds the caller's array.
  EXPECT_NE(plan_.delivered[0].first, static_cast<void*>(text));
  EXPECT_TRUE(monitor().clean()) << report();
}

TEST_F(MonitorTest, NotifyResultOutsideQueriesIsReported) {
  plan_.onNotify = [&](script_host*, void* data, int code) -> char* {
    // Every call except a query or a release gets a non-null result. It points to static storage,
    // so a monitor that tried to release it as an answer would make the script run delete[] on an
    // array that was never allocated.
    return code == kEventQuery || code == kEventReleaseAnswer || data == ownText ? nullptr
                                                                                 : ownText;
  };
  create();
  panelhost::control_event_data event("1", "Take", "press");
  revertive_record revertive = panelhost::makeRevertive(7, 34, 12, "Source 12");
  // The codes 0, 8 and -1 take part with the named events, so the rule is shown to cover every
  // code tried here and not only those that carry data.
  const std::pair<int, void*> events[] = {{0, nullptr},
                                          {kEventRevertive, &revertive},
                                          {kEventControl, event.record()},
                                          {kEventTimer, panelhost::numberAsData(1)},
                                          {kEventNumber, panelhost::numberAsData(2)},
                                          {8, nullptr},
                                          {-1, nullptr}};
  for (const auto& e : events) {
    monitor().notify(e.second, e.first, "code " + std::to_string(e.first));
  }
  // Seven events give seven violations: each non-null result is reported by itself, and one report
  // does not silence the next.
  EXPECT_EQ(checks(), std::vector<std::string>(std::size(events), rule::kNotifyResultNull))
      << report();
}

TEST_F(MonitorTest, CopiesTheModuleSawAreOverwrittenBeforeTheyAreFreed) {
  // Every text and record of codes 1, 2 and 3 that the module was given: a module that
  // keeps a pointer to one reads '#' until the block is reused.
  contracttest::freed_watch watch;
  // Watches the characters without the terminator, so the closing null does not have to become
  // '#'.
  auto text = [&](const char* t) { watch.watch(t, std::strlen(t)); };
  plan_.onNotify = [&](script_host*, void* data, int code) -> char* {
    if (code == kEventControl) {
      const auto* record = static_cast<const control_event_record*>(data);
      // Watches the record's own bytes, pointers included; the texts it points to are separate
      // ranges and are watched one by one.
      watch.watch(record, sizeof *record);
      text(record->panel);
      text(record->control);
      text(record->message->name);
      text(record->message->value);
      text(record->message->parts[0]);
    } else if (code == kEventRevertive) {
      watch.watch(data, sizeof(revertive_record));
    } else if (code == kEventQuery) {
      text(static_cast<const char*>(data));
    }
    return nullptr;
  };
  create();
  // "select.row=34" has the single part "row", so parts[0] is the only part to watch.
  panelhost::control_event_data event("1", "Destinations", "select.row=34");
  revertive_record revertive = panelhost::makeRevertive(7, 34, 12, "Source 12");
  char query[] = "return=all";
  monitor().notify(event.record(), kEventControl, "destination 34");
  monitor().notify(&revertive, kEventRevertive, "revertive");
  monitor().notify(query, kEventQuery, "query");
  // One letter for each range in the order watched: six from the control event, then the revertive
  // record, then the query text.
  EXPECT_EQ(watch.states(), "FFFFFFFF") << "record, panel, control, name, value, part, "
                                           "revertive, query";
  EXPECT_TRUE(monitor().clean()) << report();
}

TEST_F(MonitorTest, CommandsFromAnotherThreadAreRefused) {
  // One thread sends while the call it was started in waits for it; another is left to send
  // once that call has returned.
  std::thread later;
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      // Joining here keeps the tick open while the other thread sends. The refusal is therefore
      // about the thread and not about the lack of a running module call.
      std::thread([host] { host->hostCommand(kReadReply, 0); }).join();
      later = std::thread([host] { host->hostCommand("TP 'text=1' '1' 'New'", 0); });
    }
    return nullptr;
  };
  create();
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick");
  // The join must come before the checks: it makes the thread's work visible here and ensures
  // nothing is still changing the lists being read.
  later.join();
  EXPECT_TRUE(inner_.commands.empty());
  ASSERT_EQ(checks(), (std::vector<std::string>{rule::kCommandOnCallingThread,
                                                rule::kCommandOnCallingThread}))
      << report();
  EXPECT_EQ(monitor().violations()[0].event, "tick");
  EXPECT_EQ(monitor().violations()[1].event, "no module call (after \"tick\" returned)");
  // The host's own thread still may.
  plan_.onNotify = [&](script_host* host, void*, int) -> char* {
    host->hostCommand("TP 'text=1' '1' 'New'", 0);
    return nullptr;
  };
  monitor().notify(panelhost::numberAsData(2), kEventNumber, "number");
  // Just this one command reached the ledger, so neither of the two refused ones was executed
  // late.
  EXPECT_EQ(inner_.commands, std::vector<std::string>{"TP 'text=1' '1' 'New'"});
  EXPECT_EQ(monitor().violationCount(), 2u) << report();
}

// An answer whose block the module freed before returning it: the sanitizer builds stop at
// the read, the others see the block change once the allocator hands it out again.
TEST_F(MonitorTest, QueryAnswerInFreedMemoryIsNeitherReadOnNorHandedBack) {
  plan_.onNotify = [&](script_host*, void*, int code) -> char* {
    if (code != kEventQuery) {
      return nullptr;
    }
    // The answer has to lie in a heap block that is really given back, so the text is 40
    // characters long; a short one could sit inside the string object itself.
    auto* answer = new std::string(40, 'a');  // beyond any small-string buffer: on the heap
    char* freed = &(*answer)[0];
#ifndef __clang_analyzer__  // the use after free is the point; the analyzer reports it deep
    delete answer;          // in the monitor, where no NOLINT can say so
#endif
    return freed;
  };
  create();
  char query[] = "return=all";
  std::string copied = "untouched";
  // The death test runs the call in a child process, so this process's monitor never sees the
  // query and the checks below would not hold. Hence the early return.
  if (panelhost::builtWithAddressSanitizer()) {
    EXPECT_DEATH(monitor().notify(query, kEventQuery, "query", &copied), "heap-use-after-free");
    return;
  }
  monitor().notify(query, kEventQuery, "query", &copied);
  // The output string is emptied, not left at "untouched", so a caller cannot take an old value
  // for the answer.
  EXPECT_EQ(copied, "");
  ASSERT_EQ(checks(), std::vector<std::string>{rule::kQueryAnswerLive}) << report();
  EXPECT_EQ(monitor().violations()[0].event, "query");
  // The raw path makes the same check and returns null instead of the dead pointer, adding the
  // second violation.
  EXPECT_EQ(monitor().notifyRaw(query, kEventQuery, "raw query"), nullptr);
  EXPECT_EQ(monitor().violationCount(), 2u) << report();
  // Neither answer reached the module again.
  for (const auto& call : plan_.delivered) {
    // Releasing either answer would make the script run delete[] on a block that has already been
    // freed.
    EXPECT_NE(call.second, kEventReleaseAnswer);
  }
}

TEST_F(MonitorTest, ExceptionLeavingNotifyIsReported) {
  // An int, not a std::exception, so a handler that catches only the standard types would miss it.
  plan_.onNotify = [&](script_host*, void*, int) -> char* { throw 1; };
  create();
  // Null data is accepted with this code; the revertive and control codes are refused without a
  // record.
  monitor().notify(nullptr, kEventRecord, "record");
  EXPECT_EQ(checks(), std::vector<std::string>{rule::kNoExceptionEscapes});
}

// ---- destruction ----------------------------------------------------------------------

TEST_F(MonitorTest, DestructionMustEndWithEndSession) {
  struct row {
    const char* name;
    std::function<void(script_host*)> atEnd;
    std::vector<std::string> expected;
  };
  const row rows[] = {
      {"AS", [](script_host* host) { host->hostCommand("AS", 0); }, {}},
      {"nothing", [](script_host*) {}, {rule::kEndSessionLast}},
      {"AS twice",
       [](script_host* host) {
         host->hostCommand("AS", 0);
         host->hostCommand("AS", 0);
       },
       {rule::kEndSessionLast}},
      {"a command after AS",
       [](script_host* host) {
         host->hostCommand("AS", 0);
         host->hostCommand("CD '1' 'Take'", 0);
       },
       {rule::kEndSessionLast}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row has its own ledger, plan and monitor, because a monitor does not take a second
    // script after a destroy.
    ledger_host inner;
    script_plan local;
    local.atEnd = r.atEnd;
    // Must be set before create(), as the script's constructor already reads it.
    plan = &local;
    {
      contract_monitor monitor(inner);
      ASSERT_TRUE(monitor.create(&makeScripted, ""));
      monitor.destroy();
      std::vector<std::string> names;
      for (const auto& violation : monitor.violations()) {
        names.push_back(violation.rule);
        EXPECT_EQ(violation.event, "destroy");
      }
      EXPECT_EQ(names, r.expected);
      EXPECT_FALSE(monitor.alive());
    }
    const bool endsWithAs = !inner.commands.empty() && inner.commands.back() == "AS";
    // False only for the row "nothing". In "a command after AS" the ledger's last command is still
    // "AS", which shows that the CD after it was reported and not executed.
    EXPECT_EQ(endsWithAs, r.expected.empty() || std::string(r.name) != "nothing");
  }
  // local is gone with its loop pass, so the fixture's plan goes back in before teardown.
  plan = &plan_;
}

// ---- what the host does ---------------------------------------------------------------

TEST_F(MonitorTest, CallsAfterDestructionAreRefused) {
  create();
  monitor().destroy();
  // Taken after the destroy, so any delivery counted beyond it would be a call into a script that
  // no longer exists.
  const std::size_t delivered = plan_.delivered.size();
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "late tick");
  monitor().destroy();
  EXPECT_EQ(plan_.delivered.size(), delivered);
  // The late event and the second destroy are reported separately, and neither is carried out.
  ASSERT_EQ(checks(), (std::vector<std::string>{rule::kNoCallAfterDestruction,
                                                rule::kNoCallAfterDestruction}));
  EXPECT_EQ(monitor().violations().front().event, "late tick");
  EXPECT_TRUE(monitor().destroyed());
}

TEST_F(MonitorTest, ReentrantCallsFromTheHostAreRefused) {
  create();
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      host->hostCommand("TP 'text=1' '1' 'New'", 0);
    }
    return nullptr;
  };
  inner_.onCommand = [&](const std::string&) {
    // This runs inside the TP command that the tick sent, so the module is still on the stack.
    // Both calls must be refused: one would re-enter it, the other would destroy it under its own
    // feet.
    monitor().notify(panelhost::numberAsData(1), kEventTimer, "nested tick");
    monitor().destroy();
  };
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick");
  // Removed because any later command, such as the "AS" at the script's end, would call back into
  // the monitor again.
  inner_.onCommand = nullptr;
  ASSERT_EQ(checks(),
            (std::vector<std::string>{rule::kNoReentrantCall, rule::kNoEndInsideCommand}));
  EXPECT_EQ(monitor().violations().front().event, "tick");
  EXPECT_TRUE(monitor().alive()) << "the end inside the command is not delivered";
  // The outer tick alone was delivered; the nested one never reached the script.
  EXPECT_EQ(plan_.delivered.size(), 1u);
}

TEST_F(MonitorTest, AnExceptionFromTheHostIsReportedAndReachesTheModuleAsANullReply) {
  create();
  std::vector<char*> replies;
  plan_.onNotify = [&](script_host* host, void*, int code) -> char* {
    if (code == kEventTimer) {
      char* reply = host->hostCommand(kReadReply, 0);
      replies.push_back(reply);
      // The ledger throws from this release after dropping its entry. The module must not notice,
      // and goes on to its next command.
      host->hostCommand(reply, 5);
      replies.push_back(host->hostCommand("TP 'text=1' '1' 'New'", 0));
    }
    return nullptr;
  };
  // The read reply comes, then its release throws, then the next command throws.
  inner_.onCommand = [&](const std::string& text) {
    // The read command is let through so that there is a reply whose release can fail; every other
    // command throws.
    if (text != kReadReply) {
      throw std::runtime_error("the host failed");
    }
  };
  inner_.throwOnRelease = true;
  monitor().notify(panelhost::numberAsData(1), kEventTimer, "tick");
  // Both faults are switched off before the destroy below, whose "AS" would otherwise throw as
  // well and add a violation.
  inner_.onCommand = nullptr;
  inner_.throwOnRelease = false;
  ASSERT_EQ(checks(),
            (std::vector<std::string>{rule::kNoExceptionFromHost, rule::kNoExceptionFromHost}))
      << report();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[0], nullptr);
  EXPECT_EQ(replies[1], nullptr) << "the command that threw";
  // rfind with position 0 tests only the start of the text. The "host fault: " prefix sets this
  // apart from a module's violation.
  EXPECT_EQ(panelhost::describeViolation(monitor().violations()[0])
                .rfind("host fault: no-exception-from-host at tick: ", 0),
            0u);
  EXPECT_NE(monitor().violations()[1].detail.find("\"TP 'text=1' '1' 'New'\""), std::string::npos)
      << report();
  // The reply whose release threw counts as handed back, so ending the script adds nothing to the
  // two host faults.
  monitor().destroy();
  EXPECT_EQ(checks().size(), 2u) << "the module's side kept every rule";
}

TEST_F(MonitorTest, CommandOutsideAnyModuleCallIsNotExecuted) {
  create();
  const std::size_t sent = inner_.commands.size();
  // Called on the monitor directly while no module call is open. The caller gets null and the
  // ledger never sees the command.
  EXPECT_EQ(monitor().hostCommand("TP 'text=1' '1' 'New'", 0), nullptr);
  EXPECT_EQ(inner_.commands.size(), sent);
  ASSERT_EQ(checks(), std::vector<std::string>{rule::kCommandWithinModuleCall});
  // With no call running, the event text names the last one that returned, which tells a
  // maintainer where to start looking.
  EXPECT_EQ(monitor().violations().front().event, "no module call (after \"create\" returned)");
}

TEST_F(MonitorTest, DirectCallsAreCheckedLikeNotify) {
  create();
  EXPECT_NE(monitor().script(), nullptr);
  {
    // The test plays a method of the script that a host calls directly.
    contract_monitor::direct_call call(monitor(), "direct 1");
    monitor().hostCommand(monitor().hostCommand(kReadReply, 0), 5);
  }
  EXPECT_TRUE(monitor().clean()) << report();
  {
    contract_monitor::direct_call call(monitor(), "direct 2");
    monitor().hostCommand(kReadReply, 0);
  }
  monitor().destroy();
  EXPECT_EQ(monitor().script(), nullptr);
  {
    // After the destroy this breaks two rules: opening the call is refused, and the command inside
    // it then counts as sent outside any module call.
    contract_monitor::direct_call call(monitor(), "direct 3");
    EXPECT_EQ(monitor().hostCommand(kReadReply, 0), nullptr);
  }
  // The third TG is missing because it was refused. Releases are absent too, as the ledger does
  // not log them as commands.
  EXPECT_EQ(inner_.commands, (std::vector<std::string>{kReadReply, kReadReply, "AS"}));
  ASSERT_EQ(checks(),
            (std::vector<std::string>{rule::kReplyHandedBackOnce, rule::kNoCallAfterDestruction,
                                      rule::kCommandWithinModuleCall}))
      << report();
  EXPECT_EQ(monitor().violations().front().event, "direct 2");
}

TEST_F(MonitorTest, RawAnswersMustBeReleasedOnceAndOnlyTheirs) {
  plan_.onNotify = [&](script_host*, void*, int code) -> char* {
    return code == kEventQuery ? newAnswer("abc") : nullptr;
  };
  create();
  char query[] = "return=all";
  // notifyRaw gives back the module's own pointer and releases nothing, so the caller owes one
  // release for each non-null answer.
  char* first = monitor().notifyRaw(query, kEventQuery, "raw query 1");
  char* second = monitor().notifyRaw(query, kEventQuery, "raw query 2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first, "abc");
  // The release travels the same way as an event, with the answer as its data, and itself returns
  // null.
  EXPECT_EQ(monitor().notifyRaw(first, kEventReleaseAnswer, "release 1"), nullptr);
  EXPECT_TRUE(monitor().clean()) << report();
  // Neither a released answer nor a text of the host's may reach the module's free.
  monitor().notifyRaw(first, kEventReleaseAnswer, "release 1 again");
  // Were this delivered, the script would run delete[] on a static array.
  monitor().notifyRaw(ownText, kEventReleaseAnswer, "release of a host text");
  monitor().notifyRaw(nullptr, kEventReleaseAnswer, "release of null");
  const std::size_t releases = 1 + 1;  // "release 1" and the null
  std::size_t delivered = 0;
  for (const auto& call : plan_.delivered) {
    // Counted before the destroy, which adds one more release for the second answer.
    delivered += call.second == kEventReleaseAnswer ? 1 : 0;
  }
  EXPECT_EQ(delivered, releases);
  // The second answer was never handed back: destroy reports it and lets the module free it.
  monitor().destroy();
  EXPECT_EQ(checks(),
            (std::vector<std::string>{rule::kReleasedAnswerKnown, rule::kReleasedAnswerKnown,
                                      rule::kQueryAnswerReleased}))
      << report();
  ASSERT_FALSE(plan_.delivered.empty());
  EXPECT_EQ(plan_.delivered.back().second, kEventReleaseAnswer);
  // The pointer the module gets back is the one it handed out, as its delete[] needs the original
  // address and not a copy.
  EXPECT_EQ(plan_.delivered.back().first, static_cast<void*>(second));
}

TEST_F(MonitorTest, RecordCodesWithoutARecordAreRefused) {
  create();
  // Both codes that carry a record, through both ways of delivering.
  for (const int code : {kEventRevertive, kEventControl}) {
    monitor().notify(nullptr, code, "notify without record");
    monitor().notifyRaw(nullptr, code, "raw without record");
  }
  EXPECT_TRUE(plan_.delivered.empty());
  EXPECT_EQ(checks(), std::vector<std::string>(4, rule::kRecordGiven)) << report();
}

TEST_F(MonitorTest, ASecondCreateIsRefused) {
  int created = 0;
  plan_.atStart = [&](script_host*) { ++created; };
  create();
  vexa_client_callback* const first = monitor().script();
  // While the script lives, a second create is refused under one rule; after the destroy it is
  // refused under another. One monitor thus serves one script for its whole life, and created
  // stays at 1.
  EXPECT_FALSE(monitor().create(&makeScripted, "/base"));
  EXPECT_EQ(monitor().script(), first);
  monitor().destroy();
  EXPECT_FALSE(monitor().create(&makeScripted, "/base"));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(checks(), (std::vector<std::string>{rule::kScriptAlive, rule::kNoCallAfterDestruction}))
      << report();
}

TEST_F(MonitorTest, EveryAnswerOutstandingAtDestroyIsReportedAndReleased) {
  plan_.onNotify = [&](script_host*, void*, int code) -> char* {
    return code == kEventQuery ? newAnswer("abc") : nullptr;
  };
  create();
  char query[] = "return=all";
  char* first = monitor().notifyRaw(query, kEventQuery, "raw query 1");
  char* second = monitor().notifyRaw(query, kEventQuery, "raw query 2");
  monitor().destroy();
  EXPECT_EQ(checks(), std::vector<std::string>(2, rule::kQueryAnswerReleased)) << report();
  std::vector<void*> released;
  for (const auto& call : plan_.delivered) {
    if (call.second == kEventReleaseAnswer) {
      released.push_back(call.first);
    }
  }
  // Sorted on both sides because the test does not depend on the order in which outstanding
  // answers are released, only on each going back once.
  std::sort(released.begin(), released.end());
  std::vector<void*> given = {first, second};
  std::sort(given.begin(), given.end());
  EXPECT_EQ(released, given);
}

#if !VEXA_ABI_MSVC_TABLE
// Entry 0 of a script that sends "AS", frees itself and then throws; only this table layout
// lets an exception leave it (a destructor is noexcept).
class throwing_end final : public vexa_client_callback {
 public:
  explicit throwing_end(script_host* host) : host_(host) {}
  void* VEXA_THISCALL deleteScript(unsigned /*flags*/) override {
    // "AS" is sent first, so the exception is the only rule broken and the expected list has one
    // entry.
    host_->hostCommand("AS", kHostCommandExecute);
    // host_ is gone after this, so nothing between here and the throw may touch a member.
    delete this;
    throw 1;
  }
  char* VEXA_THISCALL notify(void* /*data*/, int /*code*/) override { return nullptr; }

 private:
  // Private, so the object can end only through its own deleteScript; a delete from outside the
  // class would not compile.
  ~throwing_end() = default;
  script_host* host_;
};

TEST_F(MonitorTest, ExceptionLeavingTheDestructorIsReported) {
  // The lambda captures nothing, so it converts to the plain function pointer create() takes. This
  // script does not use plan.
  ASSERT_TRUE(
      monitor().create([](script_host* host,
                          const char*) -> vexa_client_callback* { return new throwing_end(host); },
                       "/base"));
  monitor().destroy();
  EXPECT_EQ(checks(), std::vector<std::string>{rule::kNoExceptionEscapes}) << report();
  // The script freed itself before throwing, so the monitor must count it as ended despite the
  // exception; another attempt to destroy it would use freed memory.
  EXPECT_FALSE(monitor().alive());
  EXPECT_TRUE(monitor().destroyed());
  EXPECT_EQ(inner_.commands, std::vector<std::string>{"AS"});
}
#endif

TEST_F(MonitorTest, ForwardsTheHostInterfaceVersionAndRepliesOfTheInnerHost) {
  std::string reply;
  // Runs in the script's constructor, so it also shows that commands are allowed during create()
  // and that the reply rules hold there.
  plan_.atStart = [&](script_host* host) {
    EXPECT_EQ(host->hostInterfaceVersion(), 1);
    char* text = host->hostCommand("SD 'VUR SDI Router'", 0);
    // The ASSERT leaves only this lambda; the comparison with "value=1" below then fails as well,
    // since reply stays empty.
    ASSERT_NE(text, nullptr);
    // Copied before the hand-back, which overwrites the monitor's copy.
    reply = text;
    host->hostCommand(text, 5);
  };
  create();
  EXPECT_EQ(reply, "value=1");
  EXPECT_EQ(inner_.commands, std::vector<std::string>{"SD 'VUR SDI Router'"});
  // The ledger got its release during create(), and the release is counted here without being
  // listed among the commands.
  EXPECT_EQ(inner_.releases, 1);
  EXPECT_TRUE(monitor().clean()) << report();
}

}  // namespace
