// The recording of `panelhost run --record`, driven as the run drives it (steps of the
// prompt, changes the page makes, a reload of the module) on a host session of the panel,
// and proved by `panelhost replay` of the file it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "panelhost/host_session.h"
#include "panelhost/replay.h"
#include "session_recorder.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace panelhost {
namespace {

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

class SessionRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { begin(VUR_MODULE_PATH, ""); }
  // The session on `modulePath`, with `basePath` (empty: the module's folder), recorded.
  void begin(const std::string& modulePath, const std::string& basePath) {
    options.modulePath = modulePath;
    options.basePath = basePath;
    const router_config_result config = readRouterConfig(options);
    ASSERT_TRUE(config.ok) << config.error;
    session = host_session::open(options, config.config, error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->start(error)) << error;
    // Of this process: other builds run the same tests at the same time.
    path = ::testing::TempDir() + "panelhost_recorder_" + std::to_string(processId()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".scn";
    ASSERT_TRUE(recorder.start(path, "", session->basePath(), session->state(), error)) << error;
  }
  void TearDown() override {
    recorder.stop();
    std::remove(path.c_str());
  }

  // What the web page does: an action, then the listener sees the state.
  void followed(bool done) {
    EXPECT_TRUE(done) << error;
    recorder.follow(session->state());
  }
  // As the module thread moves on: the timers due tick, then the listener sees the state.
  void advanced(std::int64_t ms) {
    session->advanceTo(session->now() + ms);
    recorder.follow(session->state());
  }
  // A step typed at the prompt.
  void typed(const std::string& line, const std::function<bool()>& run,
             const std::optional<std::string>& answer = std::nullopt) {
    recorder.beginStep(line, session->state());
    EXPECT_TRUE(run()) << error;
    recorder.endStep(session->state(), "", answer);
  }
  // As `run` reloads: the old panel ended, then the new one made on the same host.
  void reload(bool loads) {
    session->stop();
    const session_state ended = session->state();
    if (loads) {
      ASSERT_TRUE(session->start(error)) << error;
    }
    recorder.moduleReloaded(ended, session->state());
  }
  std::string file() const {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool replays(std::string& failure) const {
    std::ostringstream out;
    const bool ok = replayScenarioFile(path, options, out, failure);
    if (!ok) {
      failure += "\n" + out.str() + "\n" + file();
    }
    return ok;
  }

  panel_options options;
  std::unique_ptr<host_session> session;
  session_recorder recorder;
  std::string path;
  std::string error;
};

TEST_F(SessionRecorderTest, changes_of_the_page_replay_with_the_revertives_they_caused) {
  followed(session->choose("Sources", 12, error));
  followed(session->choose("Destinations", 5, error));
  // The panel shows what the chosen destination carries: each route to it reports.
  followed(session->route(7, 2, 5, error));
  // A route to the source already there changes nothing, and still reports.
  followed(session->route(7, 2, 5, error));
  followed(session->press("Take", error));
  std::optional<std::string> answer;
  const auto query = [&] { return session->query("return=all", answer, error); };
  typed("query return=all", query, answer);
  const std::string text = file();
  EXPECT_EQ(text.find("not written as a step"), std::string::npos) << text;
  EXPECT_NE(text.find("press Take\n"), std::string::npos) << text;
  const std::size_t routed = text.find("route 7 2 5\nexpect TP");
  EXPECT_NE(routed, std::string::npos) << text;
  EXPECT_NE(text.find("route 7 2 5\nexpect TP", routed + 1), std::string::npos) << text;
  EXPECT_NE(text.find("query return=all\nexpect answer "), std::string::npos) << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

TEST_F(SessionRecorderTest, a_reload_starts_the_file_afresh_on_the_router_as_it_was) {
  followed(session->choose("Sources", 12, error));
  followed(session->route(7, 3, 5, error));
  EXPECT_TRUE(session->host().setName(7, 0, 1, "Renamed \"One\"", error)) << error;
  recorder.follow(session->state());
  reload(true);
  // The new module's name lookup gets the renamed entry only when the file renames it first.
  followed(session->choose("Sources", 1, error));
  const std::string text = file();
  EXPECT_EQ(text.find("choose Sources 12"), std::string::npos) << text;
  const std::size_t began = text.find("# The recording began at a reload");
  const std::size_t renamed = text.find("name 7 0 1 \"Renamed \\\"One\\\"\"\n");
  const std::size_t crosspoint = text.find("crosspoint 7 5 3\n");
  const std::size_t start = text.find("\nstart\nexpect PS");
  const std::size_t chosen = text.find("choose Sources 1\n");
  EXPECT_LT(began, renamed) << text;
  EXPECT_LT(renamed, start) << text;
  EXPECT_LT(crosspoint, start) << text;
  EXPECT_LT(start, chosen) << text;
  EXPECT_NE(text.find("expect reply \"Renamed \\\"One\\\"\""), std::string::npos) << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

TEST_F(SessionRecorderTest, with_no_panel_steps_are_comments_until_a_reload_loads_one) {
  reload(false);
  followed(session->route(7, 4, 6, error));
  recorder.beginStep("choose Sources 2", session->state());
  EXPECT_FALSE(session->choose("Sources", 2, error));
  recorder.endStep(session->state(), error);
  std::string text = file();
  EXPECT_NE(text.find("did not load"), std::string::npos) << text;
  EXPECT_NE(text.find("# route 7 4 6\n"), std::string::npos) << text;
  std::string failure;
  EXPECT_FALSE(replays(failure));
  EXPECT_NE(failure.find("no step"), std::string::npos) << failure;

  reload(true);
  followed(session->choose("Destinations", 6, error));
  text = file();
  EXPECT_EQ(text.find("did not load"), std::string::npos) << text;
  EXPECT_NE(text.find("crosspoint 7 6 4\n"), std::string::npos) << text;
  EXPECT_TRUE(replays(failure)) << failure;
}

TEST_F(SessionRecorderTest, stops_before_the_file_holds_more_than_a_scenario_may) {
  // Each choice of this source brings its name twice: about 8 KiB a step.
  EXPECT_TRUE(session->host().setName(7, 0, 1, std::string(4000, 'n'), error)) << error;
  recorder.follow(session->state());
  for (int i = 0; i < 300 && recorder.recording(); ++i) {
    followed(session->choose("Sources", 1, error));
  }
  EXPECT_FALSE(recorder.recording());
  const std::string text = file();
  EXPECT_LE(text.size(), kMaxScenarioBytes);
  EXPECT_NE(text.find("# the recording stopped here"), std::string::npos);
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure.substr(0, 2000);
}

// Several ticks of one timer between two looks of the listener: each is a step.
TEST_F(SessionRecorderTest, ticks_of_one_timer_at_once_are_a_step_each) {
  followed(session->choose("Sources", 12, error));
  followed(session->choose("Destinations", 34, error));
  advanced(3000);
  const std::string text = file();
  EXPECT_NE(text.find("tick 1\nexpect TP 'statesheet=ZQ_TakeLow' '1' 'Take'\ntick 1\nexpect TP "
                      "'statesheet=ZQ_TakeHigh' '1' 'Take'\ntick 1\n"),
            std::string::npos)
      << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

// The fixture counts the ticks of timer 1 without a word and shows the count on timer 2,
// a choice and a query.
class SilentTicksTest : public SessionRecorderTest {
 protected:
  void SetUp() override { begin(RECORD_TICKS_PATH, VUR_MODULE_DIR); }
};

TEST_F(SilentTicksTest, a_tick_that_sends_nothing_is_a_step_in_its_place) {
  advanced(350);  // timer 1 at 100, 200 and 300, timer 2 at 250
  followed(session->choose("Sources", 1, error));
  advanced(410);  // 400 to 700 and 500, 750: two of timer 2 in one change
  advanced(100);  // 800, alone
  session->advanceTo(session->now() + 100);  // 900, in the same change as the prompt's step
  typed("tick 2", [this] { return session->tick(2, error); });
  std::optional<std::string> answer;
  const auto query = [&] { return session->query("", answer, error); };
  typed("query", query, answer);
  EXPECT_EQ(answer.value_or("null"), "9");
  const std::string text = file();
  EXPECT_NE(text.find("\ntick 1\ntick 1\ntick 2\nexpect TP 'text=2' '1' 'New'\ntick 1\n"
                      "choose Sources 1\nexpect TP 'text=3' '1' 'New'\ntick 1\ntick 1\ntick 2\n"
                      "expect TP 'text=5' '1' 'New'\ntick 1\ntick 1\ntick 2\n"
                      "expect TP 'text=7' '1' 'New'\ntick 1\ntick 1\ntick 2\n"
                      "expect TP 'text=9' '1' 'New'\nquery\nexpect answer \"9\"\n"),
            std::string::npos)
      << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

TEST_F(SilentTicksTest, ticks_past_what_the_session_keeps_are_told_as_missing) {
  advanced(60000);  // 600 of timer 1 and 240 of timer 2 between two looks
  const std::string text = file();
  EXPECT_NE(text.find("# 584 ticks came at once"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("tick 2\nexpect TP 'text=600' '1' 'New'\n"), std::string::npos);
}

}  // namespace
// A project keeps a recording beside its router file: the two replay wherever they go.
TEST(SessionRecording, a_recording_moved_with_its_configuration_replays_there) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::path(::testing::TempDir()) / ("panelhost_moved_" + std::to_string(processId()));
  fs::remove_all(root);
  fs::create_directories(root / "here" / "scenarios");
  std::ofstream(root / "here" / "router.json")
      << R"({ "devices": [ { "name": "VUR SDI Router", "device": 7, "sources": 128,)"
         R"( "destinations": 128, "sourceNames": ["Studio cam"] } ] })";
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  options.configPath = (root / "here" / "router.json").string();
  const router_config_result config = readRouterConfig(options);
  ASSERT_TRUE(config.ok) << config.error;
  std::string error;
  {
    std::unique_ptr<host_session> session = host_session::open(options, config.config, error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->start(error)) << error;
    const std::string recording = (root / "here" / "scenarios" / "moved.scn").string();
    session_recorder recorder;
    ASSERT_TRUE(
        recorder.start(recording, options.configPath, session->basePath(), session->state(), error))
        << error;
    ASSERT_TRUE(session->choose("Sources", 1, error)) << error;
    recorder.follow(session->state());
    recorder.stop();
  }
  fs::rename(root / "here", root / "there");
  const fs::path moved = root / "there" / "scenarios" / "moved.scn";
  std::ostringstream text;
  text << std::ifstream(moved).rdbuf();
  EXPECT_NE(text.str().find("\nconfig ../router.json\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("expect reply \"Studio cam\""), std::string::npos) << text.str();
  panel_options replaying;
  replaying.modulePath = VUR_MODULE_PATH;
  std::ostringstream out;
  std::string failure;
  EXPECT_TRUE(replayScenarioFile(moved.string(), replaying, out, failure)) << failure << "\n"
                                                                           << out.str();
  fs::remove_all(root);
}

}  // namespace panelhost
