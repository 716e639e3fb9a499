// The event entry as the host drives it: each code reaches its one handler, the query answer
// is the module's buffer until the host hands it back, and the object's life is bracketed by
// a silent construction and one "AS".
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "array_alloc_probe.h"
#include "test_panel.h"

namespace fwtest {
namespace {

using texts = std::vector<std::string>;

TEST(Dispatch, EachCodeReachesItsHandler) {
  hosted_panel hosted;
  test_panel& panel = hosted.panel;
  panel.revertiveResult = 1234;  // never reaches the host

  revertive_record revertive = makeRevertive(7, 34, 12, "crosspoint");
  control_event_data control("1", "Destinations", "value=34");
  char query[] = "return=all";
  int hostRecord = 99;

  struct row {
    const char* name;
    int code;
    void* data;
    texts calls;
  };
  const row rows[] = {
      {"code 1: revertive", 1, &revertive, {"revertive 7 34 12 'crosspoint'"}},
      {"code 2: control event", 2, control.record(), {"control 1 Destinations value=34"}},
      {"code 3: query", 3, query, {"query return=all"}},
      {"code 3: null query", 3, nullptr, {"query ="}},
      {"code 4: timer", 4, numberAsData(1), {"timer 1"}},
      {"code 5: null", 5, nullptr, {}},
      {"code 6: host record", 6, &hostRecord, {"record"}},
      {"code 7: number", 7, numberAsData(42), {"number 42"}},
      // Unknown codes reach nothing, whatever data comes with them.
      {"code -1", -1, &revertive, {}},
      {"code 0", 0, &revertive, {}},
      {"code 8", 8, &revertive, {}},
      {"code 9", 9, nullptr, {}},
      {"code INT_MAX", INT_MAX, &revertive, {}},
      {"code INT_MIN", INT_MIN, &revertive, {}},
  };
  // Delivered as they are, so that the test sees what the module does with the host's data.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    panel.calls.clear();
    EXPECT_EQ(hosted.call(r.name)->notify(r.data, r.code), nullptr);
    EXPECT_EQ(panel.calls, r.calls);
  }
  EXPECT_EQ(hosted.host.commands(), texts{}) << "dispatch itself sends nothing";
  EXPECT_STREQ(query, "return=all") << "the host's query text is only read";
  EXPECT_STREQ(revertive.text, "crosspoint");
}

TEST(Dispatch, NumbersOfCodes4And7) {
  hosted_panel hosted;
  test_panel& panel = hosted.panel;
  for (const int number : {0, 1, -1, 128, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(number);
    panel.calls.clear();
    hosted.monitor.notify(numberAsData(number), kEventTimer, "timer");
    hosted.monitor.notify(numberAsData(number), kEventNumber, "number");
    EXPECT_EQ(panel.calls,
              (texts{"timer " + std::to_string(number), "number " + std::to_string(number)}));
    EXPECT_NE(panel.numberSeen, nullptr) << "onNumberEvent gets the address of an int";
  }
}

// Slots 5 and 7 are optional: a panel without them takes codes 6 and 7 quietly.
class minimal_panel : public vexa_script_helper {
 public:
  minimal_panel(script_host* h, const char* path) : vexa_script_helper(h, path) {}
  int handled = 0;

 protected:
  void onControlEvent(control_event*) override { ++handled; }
  int onRevertive(revertive_event*) override { return ++handled; }
  vexa_string onQuery(query_event*) override {
    ++handled;
    return vexa_string();
  }
  void onTimer(int) override { ++handled; }
};

TEST(Dispatch, OptionalSlotsDoNothingWithoutAnOverride) {
  hosted<minimal_panel> hosted;
  int hostRecord = 5;
  hosted.monitor.notify(&hostRecord, kEventRecord, "host record");
  hosted.monitor.notify(numberAsData(42), kEventNumber, "number");
  EXPECT_EQ(hosted.panel.handled, 0);
  EXPECT_EQ(hosted.host.commands(), texts{});
  hosted.monitor.destroy();
  EXPECT_EQ(hosted.host.commands(), texts{"AS"});
}

TEST(Dispatch, QueryAnswerIsTheModulesBufferUntilHandedBack) {
  struct row {
    const char* name;
    const char* query;  // may be null
    std::string answer;
    const char* seen;  // what onQuery read
    std::vector<std::size_t> allocations;
  };
  const std::string longAnswer(300, 'x');
  const row rows[] = {
      // The message's copy of the query text comes first, the answer after the handler.
      {"answer abc", "return=all", "abc", "query return=all", {11, 4}},
      {"null query", nullptr, "abc", "query =", {4}},
      {"empty query", "", "x", "query =", {2}},
      {"dotted query", "a.b=c.d", "7", "query a=c.d", {8, 2}},
      {"long answer", "q", longAnswer, "query q=", {2, 301}},
      {"empty answer allocates nothing", "return=all", "", "query return=all", {11}},
      {"empty answer, null query", nullptr, "", "query =", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    hosted_panel hosted;
    test_panel& panel = hosted.panel;
    panel.queryAnswer = r.answer;

    // Delivered straight, so that the probe sees only the module's buffers.
    array_alloc_probe probe;
    char* answer = hosted.call()->notify(const_cast<char*>(r.query), 3);
    EXPECT_EQ(panel.calls, texts{r.seen});
    EXPECT_EQ(probe.sizes(), r.allocations);
    if (r.answer.empty()) {
      EXPECT_EQ(answer, nullptr);
      continue;
    }
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::memcmp(answer, r.answer.c_str(), r.answer.size() + 1), 0)
        << "the answer and its closing NUL";
    EXPECT_FALSE(probe.freed(answer));

    EXPECT_EQ(hosted.call()->notify(answer, 5), nullptr);
    EXPECT_TRUE(probe.freed(answer)) << "code 5 frees the answer with delete[]";
    EXPECT_EQ(panel.calls.size(), 1u) << "code 5 reaches no handler";
    EXPECT_EQ(hosted.host.commands(), texts{});
  }
}

TEST(Dispatch, NothingEscapesNotify) {
  hosted_panel hosted;
  test_panel& panel = hosted.panel;
  panel.throwFromHandlers = true;
  panel.queryAnswer = "abc";
  revertive_record revertive = makeRevertive(7, 1, 2, "");
  control_event_data control("1", "Take", "");

  array_alloc_probe probe;
  EXPECT_EQ(hosted.call()->notify(&revertive, 1), nullptr);
  EXPECT_EQ(hosted.call()->notify(control.record(), 2), nullptr);
  EXPECT_EQ(hosted.call()->notify(const_cast<char*>("return=all"), 3), nullptr)
      << "a query whose handler failed has no answer";
  EXPECT_EQ(hosted.call()->notify(numberAsData(1), 4), nullptr);
  EXPECT_EQ(panel.calls.size(), 4u);
  EXPECT_EQ(probe.sizes().size(), 1u) << "only the query's message copy";
}

TEST(Lifecycle, ConstructionKeepsHostAndPathAndSendsNothing) {
  const char* paths[] = {"", "C:\\VEXA\\panels", "/srv/panels/", "with blank 'and quotes'",
                         "%1 stays"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    hosted_panel hosted(path);
    EXPECT_EQ(str(hosted.panel.basePath), path);
    EXPECT_EQ(hosted.panel.host, &hosted.monitor);
    EXPECT_FALSE(hosted.panel.alarmsEnabled);
    EXPECT_EQ(hosted.host.commands(), texts{});
  }

  test_panel withoutPath(nullptr, nullptr);
  EXPECT_EQ(str(withoutPath.basePath), "") << "a null path is the empty text";
}

TEST(Lifecycle, DestructionSendsAsOnceAfterThePanel) {
  hosted_panel hosted("/p");
  hosted.panel.notes = &hosted.host;
  hosted.monitor.notify(numberAsData(1), kEventTimer, "timer");
  hosted.host.clear();

  hosted.monitor.destroy();  // as the host deletes it: entry 0, bit 0 set
  EXPECT_EQ(hosted.host.timeline(), (texts{"~test_panel", "AS"}));
  EXPECT_EQ(hosted.host.commands(), texts{"AS"});
  // The monitor checks that "AS" comes last and that its reply is not handed back.
}

TEST(Lifecycle, EntryZeroWithoutBitZeroDestroysButDoesNotFree) {
  // MSVC's deleting destructor form: flags 0 ends the object in storage the caller keeps.
  // A host ends a script only with bit 0 set, so the panel talks to the scripted host itself.
  scripted_host host;
  alignas(test_panel) unsigned char storage[sizeof(test_panel)];
  auto* panel = new (storage) test_panel(&host, "/p");
  panel->notes = &host;
  vexa_client_callback* script = panel;
  EXPECT_EQ(script->deleteScript(0u), static_cast<void*>(storage));
  EXPECT_EQ(host.timeline(), (texts{"~test_panel", "AS"}));
}

TEST(Lifecycle, WithoutAHostNothingIsSent) {
  // There is no host to send to; the object must still run and go away cleanly.
  auto panel = std::make_unique<test_panel>(nullptr, "/p");
  panel->queryAnswer = "abc";
  char* answer = panel->notify(const_cast<char*>("return=all"), 3);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(panel->notify(answer, 5), nullptr);
  panel->notify(numberAsData(3), 4);
  EXPECT_EQ(panel->calls, (texts{"query return=all", "timer 3"}));
  EXPECT_EQ(panel->host, nullptr);
  panel.reset();
}

}  // namespace
}  // namespace fwtest
