// The recording of `panelhost run --record`, driven as the run drives it (steps of the
// prompt, changes the page makes, a reload of the module) on a host session of the panel,
// and proved by `panelhost replay` of the file it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "panelhost/host_session.h"
#include "panelhost/replay.h"
#include "panelhost/scenario.h"
#include "panelhost/session_recorder.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

// A source cleared to none (0) by the page, and so at the reload: the new file clears it too.
// The router's last destination, where a bound one short would lose it.
TEST_F(SessionRecorderTest, a_crosspoint_cleared_to_none_is_written_also_at_a_reload) {
  EXPECT_TRUE(session->host().setCrosspoint(7, 128, 0, error)) << error;
  recorder.follow(session->state());
  followed(session->choose("Destinations", 128, error));
  EXPECT_NE(file().find("crosspoint 7 128 0\nchoose Destinations 128\n"), std::string::npos)
      << file();
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
  reload(true);
  followed(session->choose("Destinations", 128, error));
  const std::string text = file();
  EXPECT_LT(text.find("crosspoint 7 128 0\n"), text.find("\nstart\n")) << text;
  EXPECT_TRUE(replays(failure)) << failure;
}

// A reload that cannot start the file again (a folder took its place) stops the recording
// with a word.
TEST_F(SessionRecorderTest, a_reload_that_cannot_start_the_file_again_is_told) {
#ifdef _WIN32
  GTEST_SKIP() << "an open file keeps its place on Windows";
#endif
  std::vector<std::string> told;
  recorder.onStopped([&told](const std::string& why) { told.push_back(why); });
  std::remove(path.c_str());
  std::filesystem::create_directory(path);
  reload(true);
  EXPECT_FALSE(recorder.recording());
  EXPECT_TRUE(recorder.lost());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(path + ": is a folder"), std::string::npos) << told[0];
  std::filesystem::remove(path);
}

// The replay reads every text back as it came: a name that holds "${base}" or "${$}", and
// one that is the base path itself (no path in it), stay as they were; a path in the base
// path is written with ${base}.
TEST_F(SessionRecorderTest, texts_read_back_whole_around_the_base_path) {
  const std::string base = session->basePath();
  const std::vector<std::string> names = {"${base}", "a ${$} b", base};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(session->host().setName(7, 0, static_cast<int>(i + 1), names[i], error)) << error;
  }
  recorder.follow(session->state());
  for (std::size_t i = 0; i < names.size(); ++i) {
    followed(session->choose("Sources", static_cast<int>(i + 1), error));
  }
  const std::string text = file();
  EXPECT_NE(text.find("expect PS '1' '${base}/vur_orvel.vexa_ui'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("expect TP 'text=${$}{base}' '1' 'NewSrcName'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("expect TP 'text=a ${$}{$} b' '1' 'NewSrcName'\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("expect TP 'text=" + base + "' '1' 'NewSrcName'\n"), std::string::npos)
      << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

// A recording whose writes the system refuses midway (here a file size limit, as a full disk
// refuses) stops, says so once with the file and the reason, and leaves whole lines.
#ifndef _WIN32
TEST_F(SessionRecorderTest, a_file_the_system_stops_taking_ends_the_recording_with_a_word) {
  std::vector<std::string> told;
  recorder.onStopped([&told](const std::string& why) { told.push_back(why); });
  struct stat written {};
  ASSERT_EQ(::stat(path.c_str(), &written), 0);
  const auto limit = static_cast<rlim_t>(written.st_size) + 2000;
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  small.rlim_cur = limit;
  const auto signalWas = std::signal(SIGXFSZ, SIG_IGN);  // a write past it fails instead
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 1; i <= 100 && recorder.recording(); ++i) {
    followed(session->choose("Sources", i, error));
  }
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, signalWas);
  EXPECT_FALSE(recorder.recording());
  EXPECT_TRUE(recorder.lost());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(path + ": cannot write: File too large"), std::string::npos) << told[0];
  const std::string text = file();
  EXPECT_LE(text.size(), limit);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << text.substr(text.size() -
                                              std::min<std::size_t>(200, text.size()));
  // Nothing more is written, and the stop after it finds nothing more to tell.
  followed(session->choose("Sources", 1, error));
  recorder.stop();
  EXPECT_EQ(file(), text);
  EXPECT_EQ(told.size(), 1u);
}
#endif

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
  std::vector<std::string> told;
  recorder.onStopped([&told](const std::string& why) { told.push_back(why); });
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
  // Told once, and as no loss: what the file holds replays.
  EXPECT_EQ(told, std::vector<std::string>{"the recording to " + path +
                                           " stopped: the file holds the most a scenario may"});
  EXPECT_FALSE(recorder.lost());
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

// Whatever a text written as a comment holds (a failed check's line breaks, a line of the
// prompt with control characters), each of its lines is a comment and no step is added.
TEST_F(SessionRecorderTest, a_text_written_as_a_comment_adds_no_step_whatever_it_holds) {
  struct refusal {
    std::string line, why, written;  // `written`: a line the file must hold
  };
  const std::vector<refusal> refusals = {
      // A failed check of the prompt, as the runner words it.
      {"expect RN 7 0 99", "prompt:2: expected RN 7 0 99\n  but came  PS '1' 'x'",
       "\n#   but came  PS '1' 'x')\n"},
      // CR LF, a line that would read as a step, and the break that ends the text.
      {"expect TP 'a\x01b'", "one\r\nexpect RN 7 0 1\r\n", "\n# expect RN 7 0 1\\x0D\n"},
      {"press Take\x1b[2J", "no\tsuch\x7f button\n\nstart",
       "\n# press Take\\x1B[2J (no\\x09such\\x7F button\n# \n# start)\n"},
  };
  for (const refusal& r : refusals) {
    recorder.beginStep(r.line, session->state());
    recorder.endStep(session->state(), r.why);
  }
  const std::string text = file();
  for (const refusal& r : refusals) {
    EXPECT_NE(text.find(r.written), std::string::npos) << r.written << "\n" << text;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const scenario_parse read = parseScenarioLine(line, "recorded", 1);
    EXPECT_TRUE(read.ok && (read.steps.empty() ? line.rfind("# ", 0) == 0
                                               : line == "start" || line.rfind("expect ", 0) == 0))
        << line;
  }
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

// The fixture's start-up polls destinations 1 to 3 and shows each revertive as it comes.
class PollingStartTest : public SessionRecorderTest {
 protected:
  void SetUp() override { begin(RECORD_POLL_PATH, VUR_MODULE_DIR); }
  // What the poll's revertives sent, as the file expects it after `start`.
  static std::string pollAnswered() {
    std::string out;
    for (int d = 1; d <= 3; ++d) {
      const std::string n = std::to_string(d);
      out += "expect RN 7 0 " + n + "\nexpect reply \"Camera " + n + "\"\nexpect TP 'text=" + n +
             " Camera " + n + "' '1' 'Old'\n";
    }
    return out + "expect warning \"reply-handed-back-once (revertive 7 1 1)";
  }
};

TEST_F(PollingStartTest, a_recording_from_launch_expects_what_the_poll_revertives_sent) {
  followed(session->choose("Sources", 5, error));
  const std::string text = file();
  EXPECT_NE(text.find("\nstart\n"), std::string::npos) << text;
  EXPECT_NE(text.find("expect RP 7 1 3\n" + pollAnswered()), std::string::npos) << text;
  EXPECT_NE(text.find("\nchoose Sources 5\nexpect RC 7 3 2 ',' 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("recorded from here on"), std::string::npos) << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

// `record start` in a session under way: the file expects the start-up, its poll's answers
// too, then the steps from there on.
TEST_F(PollingStartTest, a_recording_begun_later_expects_the_start_up_with_its_poll) {
  followed(session->choose("Sources", 5, error));
  recorder.stop();
  ASSERT_TRUE(recorder.start(path, "", session->basePath(), session->state(), error)) << error;
  followed(session->choose("Sources", 6, error));
  const std::string text = file();
  const std::size_t answered = text.find("expect RP 7 1 3\n" + pollAnswered());
  const std::size_t later = text.find("# recorded from here on");
  const std::size_t chosen = text.find("\nchoose Sources 6\nexpect RC 7 3 2 ',' 0\n");
  EXPECT_LT(answered, later) << text;
  EXPECT_LT(later, chosen) << text;
  EXPECT_NE(chosen, std::string::npos) << text;
  EXPECT_EQ(text.find("choose Sources 5"), std::string::npos) << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

}  // namespace
// The page's actions on controls whose names hold a blank or a '#' are steps that replay.
class ControlNamesTest : public SessionRecorderTest {
 protected:
  void SetUp() override {
    base = ::testing::TempDir() + "panelhost_names_" + std::to_string(processId()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(base);
    std::ostringstream layout;
    layout << std::ifstream(VUR_LAYOUT_PATH).rdbuf();
    std::string text = layout.str();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"Sources\"", "\"#1 src\""},
                                   {"\"Destinations\"", "\"Dest#\""},
                                   {"\"Clear\"", "\"Clear all\""}}) {
      const std::size_t at = text.find("\"name\": " + from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at + 8, from.size(), to);
    }
    std::ofstream(base + "/vur_orvel.vexa_ui") << text;
    begin(RECORD_TICKS_PATH, base);
  }
  void TearDown() override {
    SessionRecorderTest::TearDown();
    std::filesystem::remove_all(base);
  }
  std::string base;
};

TEST_F(ControlNamesTest, are_written_as_steps_the_language_reads) {
  followed(session->choose("#1 src", 3, error));
  followed(session->choose("Dest#", 4, error));
  followed(session->press("Clear all", error));
  const std::string text = file();
  EXPECT_EQ(text.find("not written as a step"), std::string::npos) << text;
  EXPECT_NE(text.find("\nchoose \"#1 src\" 3\nexpect TP"), std::string::npos) << text;
  EXPECT_NE(text.find("\nchoose Dest# 4\nexpect TP"), std::string::npos) << text;
  EXPECT_NE(text.find("\npress \"Clear all\"\nexpect TP"), std::string::npos) << text;
  std::string failure;
  EXPECT_TRUE(replays(failure)) << failure;
}

// Files that cannot hold a recording are refused at its start, at once: opening waits for no
// FIFO's reader, and a device is no file.
TEST(SessionRecording, a_file_that_is_not_a_regular_file_is_refused_at_once) {
  const std::string dir =
      ::testing::TempDir() + "panelhost_refused_" + std::to_string(processId()) + "_";
#ifdef _WIN32
  const std::string pipe = "\\\\.\\pipe\\panelhost_refused_" + std::to_string(processId());
  HANDLE server =
      CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::vector<std::string> paths = {pipe, "NUL"};
#else
  const std::string fifo = dir + "fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> paths = {fifo, "/dev/full", "/dev/null"};
#endif
  for (const std::string& target : paths) {
    session_recorder recorder;
    std::string error;
    std::future<bool> started = std::async(
        std::launch::async, [&] { return recorder.start(target, "", "", session_state(), error); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
#ifndef _WIN32
      // Lets the waiting open go on, so that the test ends.
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      started.wait();
      ::close(reader);
#endif
      ADD_FAILURE() << target << ": the start waits";
      continue;
    }
    EXPECT_FALSE(started.get()) << target;
    EXPECT_NE(error.find(target + ": is not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(recorder.recording());
  }
  std::string error;
  session_recorder recorder;
  EXPECT_FALSE(recorder.start(::testing::TempDir(), "", "", session_state(), error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
#ifdef _WIN32
  CloseHandle(server);
#else
  ::unlink(fifo.c_str());
#endif
}

// A configuration named in no line the language reads (a line break in its name) is refused
// at the start, rather than written as a comment that replays on another router.
TEST(SessionRecording, a_configuration_no_line_can_name_is_refused_at_the_start) {
  const std::string path =
      ::testing::TempDir() + "panelhost_config_" + std::to_string(processId()) + ".scn";
  session_recorder recorder;
  std::string error;
  EXPECT_FALSE(recorder.start(path, ::testing::TempDir() + "router\nconfig.json", "",
                              session_state(), error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;
  EXPECT_NE(error.find("router\\x0Aconfig.json"), std::string::npos) << error;
  EXPECT_FALSE(recorder.recording());
  std::remove(path.c_str());
}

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
