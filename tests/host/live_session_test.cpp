// The live session behind `panelhost run` and the web page: actions carried out on the
// module thread, the state published to listeners, and timers ticking in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "panelhost/simulated_host.h"

namespace panelhost {
namespace {

// Drives a live_session from the test thread against the real built module. Actions hand back
// futures, and the tests wait on them before taking a snapshot, so that the state read already
// holds the action's effect. Work that needs the module thread itself goes through post, with
// promises to signal back. One fixture loads the built module where it lies; the other loads a
// private copy that a test may overwrite. The sent helper looks only at the commands a snapshot
// still keeps, so it can miss one that has dropped out of that window.
bool sent(const session_state& s, const std::string& text) {
  for (const command_record& c : s.commands) {
    if (c.text == text) {
      return true;
    }
  }
  return false;
}

class LiveSessionTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use session without
  // a null check.
  void SetUp() override {
    panel_options options;
    options.modulePath = VUR_MODULE_PATH;
    std::string error;
    session = live_session::start(options, error);
    ASSERT_TRUE(session) << error;
  }
  std::unique_ptr<live_session> session;
};

TEST_F(LiveSessionTest, start_up_has_run_when_start_returns) {
  const auto s = session->snapshot();
  EXPECT_TRUE(s->moduleAlive);
  EXPECT_EQ(s->panel, "1");
  // Guards the fixed indexes below, the highest of which is 4. They pin the order of the start-up
  // commands as well as their text.
  ASSERT_GE(s->commands.size(), 5u);
  EXPECT_EQ(s->commands[2].text, "SD 'VUR SDI Router'");
  EXPECT_EQ(s->commands[4].text, "RP 7 1 128");
  ASSERT_NE(s->control("Sources"), nullptr);
  EXPECT_EQ(s->control("Sources")->items.size(), 128u);
  ASSERT_NE(s->router(7), nullptr);
  // Crosspoints are indexed from 0 by destination but hold source numbers counted from 1: index 33
  // is destination 34, which starts on source 34.
  EXPECT_EQ(s->router(7)->crosspoints[33], 34);
}

TEST_F(LiveSessionTest, actions_change_the_panel_and_refusals_change_nothing) {
  EXPECT_TRUE(session->choose("Sources", 12).get().ok);
  EXPECT_TRUE(session->choose("Destinations", 34).get().ok);
  auto s = session->snapshot();
  EXPECT_EQ(s->control("NewSrcName")->properties.at("text"), "Camera 12");
  EXPECT_EQ(s->control("DestName")->properties.at("text"), "Record 2");
  EXPECT_TRUE(s->control("Take")->enabled);
  // With both a source and a destination chosen, Take is enabled and a single one-second timer is
  // armed. The real-time test further down relies on the same two choices.
  ASSERT_EQ(s->timers.size(), 1u);
  EXPECT_EQ(s->timers[0].intervalMs, 1000);

  // The running count is compared, not the length of the command list, because the list is a
  // window that can stay the same size while commands are sent.
  const std::uint64_t before = s->commandCount;
  const action_result bad = session->choose("Nowhere", 1).get();
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("no list \"Nowhere\""), std::string::npos);
  // Source 0 is refused, and the unchanged count below shows that neither refusal sent a command.
  EXPECT_FALSE(session->route(7, 0, 1).get().ok);
  EXPECT_EQ(session->snapshot()->commandCount, before);

  EXPECT_TRUE(session->press("Take").get().ok);
  s = session->snapshot();
  // The take carries router 7, source 12 and destination 34, and the router's state then shows 12
  // at index 33.
  EXPECT_TRUE(sent(*s, "RC 7 12 34 ',' 0"));
  EXPECT_EQ(s->router(7)->crosspoints[33], 12);
  EXPECT_FALSE(s->control("Take")->enabled);
  EXPECT_FALSE(session->press("Take").get().ok);  // disabled now

  const action_result answer = session->query("return=all").get();
  // Two separate results: ok says the query was carried out, answered whether a reply came. A
  // query without a reply is not a failure.
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(answer.answered);
  EXPECT_TRUE(session->tick(3).get().ok);
  EXPECT_TRUE(sent(*session->snapshot(), "ET 3"));
}

// An action's check runs on the module thread when its turn comes, on the state then (what
// work queued before it changed included), and a check that refuses keeps it from running.
TEST_F(LiveSessionTest, an_actions_check_sees_the_state_it_would_run_on) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // The module thread is busy while the choice and the press queue up behind it.
  ASSERT_TRUE(session->post([released](host_session&) { released.wait(); },
                            live_session::producer::operator_));
  auto chosen = session->choose("Sources", 12);
  std::string seen;
  auto pressed = session->press("Clear", [&seen](const session_state& now) {
    seen = now.control("Sources")->properties.at("select");
    return std::string("not on this choice");
  });
  go.set_value();
  EXPECT_TRUE(chosen.get().ok);
  const action_result refused = pressed.get();
  EXPECT_EQ(seen, "12");
  EXPECT_TRUE(refused.withheld);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "not on this choice");
  // Clear did not run: the choice stands.
  EXPECT_EQ(session->snapshot()->control("Sources")->properties.at("select"), "12");
  EXPECT_TRUE(session->press("Clear", [](const session_state&) { return std::string(); }).get().ok);
  EXPECT_EQ(session->snapshot()->control("Sources")->properties.at("select"), "-1");
}

TEST_F(LiveSessionTest, a_route_by_another_panel_reaches_the_chosen_destination) {
  // The destination has to be chosen first, as the panel shows the current source of the chosen
  // one. No source is chosen, so the 5 below can only come from the route.
  ASSERT_TRUE(session->choose("Destinations", 34).get().ok);
  ASSERT_TRUE(session->route(7, 5, 34).get().ok);
  const auto s = session->snapshot();
  EXPECT_EQ(s->control("Old")->properties.at("text"), "5");
  EXPECT_EQ(s->control("OldSrcName")->properties.at("text"), "Camera 5");
}

TEST_F(LiveSessionTest, listeners_hear_every_change_on_the_module_thread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint64_t> versions;
  std::thread::id listenerThread;
  // The callback runs on the module thread while the test thread reads the same locals, hence the
  // mutex around all that it writes.
  const int id = session->subscribe([&](const session_state& s) {
    std::lock_guard<std::mutex> lock(m);
    versions.push_back(s.version);
    listenerThread = std::this_thread::get_id();
    cv.notify_all();
  });
  ASSERT_TRUE(session->choose("Sources", 3).get().ok);
  ASSERT_TRUE(session->choose("Sources", 4).get().ok);
  std::thread::id workThread;
  std::promise<void> ran;
  // Posted work runs on the module thread and notes its id for comparison with the listener's. The
  // id is written before the promise is set, so it can be read without a lock once the wait
  // returns.
  session->post([&](host_session&) {
    workThread = std::this_thread::get_id();
    ran.set_value();
  });
  ran.get_future().wait();
  {
    // The predicate also counts calls made before the wait began. The block gives the mutex back
    // before unsubscribe, since the listener needs it on the other thread.
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return versions.size() >= 3; }));
    EXPECT_LT(versions.front(), versions.back());
    EXPECT_EQ(listenerThread, workThread);
    EXPECT_NE(listenerThread, std::this_thread::get_id());
  }
  // The listener refers to locals of this test, while the session belongs to the fixture and
  // outlives them.
  session->unsubscribe(id);
}

// The flash timer runs in real time: once armed, the first statesheet change comes about a
// second later without anyone ticking by hand. (Generous bound: this checks that ticks
// come, not how fast.)
TEST_F(LiveSessionTest, timers_tick_in_real_time) {
  std::mutex m;
  std::condition_variable cv;
  bool ticked = false;
  session->subscribe([&](const session_state& s) {
    if (sent(s, "TP 'statesheet=ZQ_TakeLow' '1' 'Take'")) {
      std::lock_guard<std::mutex> lock(m);
      ticked = true;
      cv.notify_all();
    }
  });
  ASSERT_TRUE(session->choose("Sources", 12).get().ok);
  ASSERT_TRUE(session->choose("Destinations", 34).get().ok);
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ticked; }));
}

// A long run keeps the latest commands, events and warnings (what the page and the prompt
// show) and only counts the older ones, however many actions come.
TEST_F(LiveSessionTest, history_keeps_a_window_and_counts_the_rest) {
  ASSERT_TRUE(session->choose("Destinations", 34).get().ok);
  const int rounds = 600;
  for (int i = 0; i < rounds; ++i) {
    // Sources run from 1 to 128 and start over: i = 127 gives 128, i = 128 gives 1. The route
    // below stays seven ahead, so each round brings the destination a source different from the
    // last.
    ASSERT_TRUE(session->choose("Sources", i % 128 + 1).get().ok);
    ASSERT_TRUE(session->route(7, (i + 7) % 128 + 1, 34).get().ok);
    session->post([](host_session& s) { s.host().warn("host", "noted"); });
  }
  std::promise<void> checked;
  // The host is examined on the module thread, where it is worked on. The wait below keeps the
  // captured locals in place until the checks are done.
  session->post([&](host_session& s) {
    const simulated_host& h = s.host();
    EXPECT_EQ(h.commands().size(), session_state::kCommandsKept);
    EXPECT_EQ(h.events().size(), session_state::kEventsKept);
    EXPECT_EQ(h.warnings().size(), session_state::kWarningsKept);
    EXPECT_GT(h.commandCount(), 2u * rounds);
    // Sequence numbers start at 1 and have no gaps, so the newest equals the total sent.
    EXPECT_EQ(h.commands().back().sequence, h.commandCount());
    EXPECT_EQ(h.warningCount(), static_cast<std::uint64_t>(rounds));
    checked.set_value();
  });
  checked.get_future().wait();
  const auto state = session->snapshot();
  EXPECT_EQ(state->commands.size(), session_state::kCommandsKept);
  // The oldest kept command follows from the total: if 1500 had been sent and 500 were kept, it
  // would be number 1001.
  EXPECT_EQ(state->commands.front().sequence,
            state->commandCount - session_state::kCommandsKept + 1);
  EXPECT_GE(state->eventCount, static_cast<std::uint64_t>(rounds));
}

// A producer that floods the queue is refused past its share and told of it once; the
// operator's work still gets in, and runs after at most a few entries of the flood.
TEST_F(LiveSessionTest, a_flood_is_refused_past_its_share_and_the_operator_still_served) {
  using producer = live_session::producer;
  // A gate for the module thread: entered reports that it is inside, release lets it go. The
  // future is shared because the posted lambda takes a copy of it.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(session->post([&entered, released](host_session&) {
    entered.set_value();
    released.wait();
  }));
  entered.get_future().wait();  // the module thread is held: nothing more runs

  std::atomic<std::size_t> ran{0};
  std::size_t taken = 0;
  // A hundred more than the share holds. The gate entry has already left the queue, so exactly
  // kQueuedEntries are taken.
  for (std::size_t i = 0; i < live_session::kQueuedEntries + 100; ++i) {
    taken += session->post([&ran](host_session&) { ++ran; }) ? 1u : 0u;
  }
  EXPECT_EQ(taken, live_session::kQueuedEntries);
  bool toldAtOnce = false;
  // For a refused entry the second callback runs before post returns; the module thread is still
  // held and could not have run it.
  EXPECT_FALSE(session->post([](host_session&) {}, [&] { toldAtOnce = true; }));
  EXPECT_TRUE(toldAtOnce);

  std::size_t floodBefore = 0;
  // Records how many flood entries ran before this operator entry, which was queued behind all of
  // them.
  ASSERT_TRUE(session->post([&](host_session&) { floodBefore = ran; }, producer::operator_));
  std::future<action_result> chosen = session->choose("Sources", 12);
  // The post and the choose above already hold two places in the operator's share.
  taken = 2;
  while (session->post([](host_session&) {}, producer::operator_)) {
    ++taken;
  }
  EXPECT_EQ(taken, live_session::kQueuedEntries);
  std::future<action_result> refused = session->press("Clear");
  // Refusal has to be immediate. Were the action queued, get would block for good, because the
  // gate is not yet released.
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const action_result busy = refused.get();
  EXPECT_FALSE(busy.ok);
  EXPECT_NE(busy.error.find("the session is busy"), std::string::npos) << busy.error;

  release.set_value();
  // This action was queued after the entry that writes floodBefore, so waiting for it first makes
  // the value ready to read.
  EXPECT_TRUE(chosen.get().ok);
  EXPECT_LE(floodBefore, live_session::kTurnsGiven);
  std::promise<void> drained;
  ASSERT_TRUE(session->post([](host_session&) {}, [&] { drained.set_value(); }));
  drained.get_future().wait();
  // Each accepted flood entry ran once and none of the refused ones did.
  EXPECT_EQ(ran, live_session::kQueuedEntries);
  std::size_t told = 0;
  const auto state = session->snapshot();
  for (const host_warning& w : state->warnings) {
    told += w.text.find("the session is busy") != std::string::npos ? 1u : 0u;
  }
  EXPECT_EQ(told, 2u);  // once for each share, not once for each refusal

  // Drained, the share takes work again, up to its bytes.
  EXPECT_TRUE(session->post([](host_session&) {}));
  // An entry is also refused by its stated size, here the whole byte limit, however few entries
  // are waiting.
  EXPECT_FALSE(session->post([](host_session&) {}, producer::service, live_session::kQueuedBytes));
}

// A module reloaded from its file, in a folder of its own with its layout, so that a test
// can break the file.
class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("panelhost-reload-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    module = folder / std::filesystem::path(VUR_MODULE_PATH).filename();
    std::filesystem::copy_file(VUR_MODULE_PATH, module);
    std::filesystem::copy_file(VUR_LAYOUT_PATH, folder / "vur_orvel.vexa_ui");
    panel_options options;
    options.modulePath = module.string();
    std::string error;
    session = live_session::start(options, error);
    ASSERT_TRUE(session) << error;
  }
  void TearDown() override {
    // The session ends before its folder is removed. A failed removal is ignored so that it does
    // not fail the test.
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // The module's file written over while it runs, as a build does.
  void writeModule(const std::string& from) {
    std::filesystem::copy_file(from, module, std::filesystem::copy_options::overwrite_existing);
  }
  static std::vector<std::string> sentAll(const session_state& s, const std::string& prefix) {
    std::vector<std::string> texts;
    for (const command_record& c : s.commands) {
      // True only when the text starts with the prefix; a match further in does not count.
      if (c.text.rfind(prefix, 0) == 0) {
        texts.push_back(c.text);
      }
    }
    return texts;
  }
  std::filesystem::path folder;
  std::filesystem::path module;
  std::unique_ptr<live_session> session;
};

TEST_F(ReloadTest, a_reload_starts_the_panel_anew_on_the_same_router_and_base_path) {
  ASSERT_TRUE(session->route(7, 3, 5).get().ok);
  ASSERT_TRUE(session->choose("Sources", 12).get().ok);
  writeModule(VUR_MODULE_PATH);
  session_state ended, after;
  const action_result done = session
                                 ->reload([&](const session_state& e, const session_state& a) {
                                   ended = e;
                                   after = a;
                                 })
                                 .get();
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_FALSE(ended.moduleAlive);
  EXPECT_TRUE(sent(ended, "AS"));
  EXPECT_TRUE(after.moduleAlive);
  const auto s = session->snapshot();
  // The route to destination 5 survives the reload because the router is kept, whereas the source
  // chosen on the old panel is gone.
  EXPECT_EQ(s->router(7)->crosspoints[4], 3);
  EXPECT_EQ(s->reload.count, 1u);
  EXPECT_TRUE(s->reload.loaded);
  EXPECT_EQ(s->reload.version.rfind("version 1.", 0), 0u) << s->reload.version;
  EXPECT_EQ(s->control("Sources")->properties.at("select"), "-1");  // a fresh panel
  // The layout from the module's own folder both times, never from its copy's.
  const std::vector<std::string> shown = sentAll(*s, "PS ");
  // One from the first start and one from the reload: the command history carries on across it.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_NE(shown[1].find(folder.filename().string()), std::string::npos) << shown[1];
  EXPECT_TRUE(session->choose("Sources", 3).get().ok);
}

TEST_F(ReloadTest, a_file_that_does_not_load_leaves_no_panel_until_one_does) {
  {
    // The inner block closes the stream, so the broken bytes are in the file before the reload
    // reads it.
    std::ofstream broken(module, std::ios::binary | std::ios::trunc);
    broken << "not a module\n";
  }
  const action_result failed = session->reload().get();
  EXPECT_FALSE(failed.ok);
  // The error names the path the session was given.
  EXPECT_NE(failed.error.find(module.string()), std::string::npos) << failed.error;
  auto s = session->snapshot();
  EXPECT_FALSE(s->moduleAlive);
  EXPECT_FALSE(s->reload.loaded);
  EXPECT_EQ(s->reload.error, failed.error);
  ASSERT_FALSE(s->warnings.empty());
  EXPECT_EQ(s->warnings.back().text.rfind("module not reloaded: " + failed.error, 0), 0u)
      << s->warnings.back().text;
  const action_result refused = session->choose("Sources", 3).get();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("there is no panel: the module did not reload"), std::string::npos)
      << refused.error;

  writeModule(VUR_MODULE_PATH);
  const action_result done = session->reload().get();
  ASSERT_TRUE(done.ok) << done.error;
  s = session->snapshot();
  EXPECT_TRUE(s->moduleAlive);
  // The failed attempt counts too: one failure and one success make 2.
  EXPECT_EQ(s->reload.count, 2u);
  EXPECT_TRUE(s->reload.error.empty());
  EXPECT_TRUE(session->choose("Sources", 3).get().ok);
}

// Uses no fixture, since start itself must fail here: it returns null and puts the path in the
// error text.
TEST(LiveSession, a_module_that_cannot_be_loaded_is_reported) {
  panel_options options;
  options.modulePath = "no/such/module.so";
  std::string error;
  EXPECT_EQ(live_session::start(options, error), nullptr);
  EXPECT_NE(error.find("no/such/module.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace panelhost
