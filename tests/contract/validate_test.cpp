// `panelhost validate` against the real panel module and against fixture modules that each
// break one rule: every check must pass on the former and fail on the fixture made for it,
// while the checks that do not guard that rule still pass.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panelhost/module_library.h"
#include "panelhost/validate.h"
#include "panelhost/validate_command.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#endif

#ifndef VUR_MODULE_PATH
#error "VUR_MODULE_PATH must name the panel module"
#endif
#ifndef VUR_FIXTURE_DIR
#error "VUR_FIXTURE_DIR must name the folder of the fixture modules"
#endif

namespace {

using panelhost::check_result;
using panelhost::check_status;

// Fixed, so that a failing run can be replayed with `panelhost validate --seed`.
constexpr std::uint32_t kSeed = 20240611;

std::string hostPath(std::string path) {
#ifdef _WIN32
  // Under Wine the build hands us a Unix path; its root is drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
#endif
  return path;
}

std::string fixturePath(const std::string& name) {
#ifdef _WIN32
  return hostPath(std::string(VUR_FIXTURE_DIR) + "/" + name + ".dll");
#else
  return std::string(VUR_FIXTURE_DIR) + "/" + name + ".so";
#endif
}

struct validate_run {
  std::vector<check_result> results;
  std::string output;
};

// The fixtures built on the source buttons panel, which read their layout beside them.
bool isButtonPanel(const std::string& module) {
  for (const char* name : {"keeps_source_name", "freed_named_answer", "route_handed_back"}) {
    if (module.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

validate_run validate(const std::string& module, bool isolate = false,
                      std::vector<std::string> checks = {}, double timeoutSeconds = 60,
                      int cpuLimitSeconds = 120) {
  panelhost::validate_options options;
  options.modulePath = module;
  options.seed = kSeed;
  options.seedGiven = true;
  options.iterations = 1000;
  options.isolate = isolate;
  options.childProgram = hostPath(VUR_PANELHOST_PATH);
  // This panel's layout, but for the fixtures with one of their own beside them.
  if (module.find("other_panel") == std::string::npos && !isButtonPanel(module)) {
    options.layoutPath = hostPath(VUR_LAYOUT_PATH);
  }
  options.timeoutSeconds = timeoutSeconds;
  options.cpuLimitSeconds = cpuLimitSeconds;
  options.checks = std::move(checks);
  std::ostringstream out;
  validate_run run;
  run.results = panelhost::runValidate(options, out);
  run.output = out.str();
  return run;
}

TEST(Validate, EveryCheckPassesOnThePanelModule) {
  const validate_run run = validate(hostPath(VUR_MODULE_PATH));
  ASSERT_EQ(run.results.size(), panelhost::validateChecks().size()) << run.output;
  for (const check_result& result : run.results) {
    EXPECT_EQ(result.status, check_status::passed) << result.name << ": " << result.message;
  }
  EXPECT_EQ(panelhost::validateExitCode(run.results), 0);
  const std::string summary = std::to_string(panelhost::validateChecks().size()) +
                              " passed, 0 failed, 0 crashed, 0 timed out, 0 skipped";
  EXPECT_NE(run.output.find(summary), std::string::npos) << run.output;
}

TEST(Validate, EachResultIsOneLineWhateverTheModuleSent) {
  // Its commands hold a line end, which the failures quote.
  const validate_run run = validate(fixturePath("bad_text"));
  std::istringstream lines(run.output);
  std::vector<std::string> results;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("module ", 0) != 0 && line.rfind("layout ", 0) != 0 &&
        line.find(" seed ") == std::string::npos && line.find(" skipped") == std::string::npos) {
      results.push_back(line);
    }
  }
  ASSERT_EQ(results.size(), panelhost::validateChecks().size()) << run.output;
  for (const std::string& line : results) {
    EXPECT_TRUE(line.rfind("passed", 0) == 0 || line.rfind("failed", 0) == 0) << line;
  }
  EXPECT_NE(run.output.find("'text=a\\x0Ab'"), std::string::npos) << run.output;
}

struct expected_outcome {
  check_status status;
  const char* rule;               // must appear in the message
  const char* crashed = nullptr;  // when set, a crash saying this is as good
};

struct fixture_case {
  const char* fixture;
  std::map<std::string, expected_outcome> notPassing;  // every other check must pass
  bool isolate = false;
  double timeoutSeconds = 60;
};

void PrintTo(const fixture_case& row, std::ostream* out) {
  *out << row.fixture;
}

class ValidateFixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(ValidateFixture, OnlyTheChecksGuardingTheBrokenRuleFail) {
  const fixture_case& row = GetParam();
  const validate_run run = validate(fixturePath(row.fixture), row.isolate, {}, row.timeoutSeconds);
  ASSERT_EQ(run.results.size(), panelhost::validateChecks().size()) << run.output;
  for (const check_result& result : run.results) {
    const auto expected = row.notPassing.find(result.name);
    if (expected == row.notPassing.end()) {
      EXPECT_EQ(result.status, check_status::passed) << result.name << ": " << result.message;
      continue;
    }
    const expected_outcome& want = expected->second;
    if (want.crashed != nullptr && result.status == check_status::crashed) {
      EXPECT_NE(result.message.find(want.crashed), std::string::npos)
          << result.name << ": " << result.message;
      continue;
    }
    EXPECT_EQ(result.status, want.status)
        << result.name << ": " << panelhost::statusName(result.status) << " " << result.message;
    EXPECT_NE(result.message.find(want.rule), std::string::npos)
        << result.name << ": " << result.message;
  }
  EXPECT_EQ(panelhost::validateExitCode(run.results), 1);
}

// What a check that asks freed_named_answer the query "destination" reports.
expected_outcome freedNamedAnswerOutcome() {
  if (panelhost::builtWithAddressSanitizer()) {
    return {check_status::crashed, "without a result"};
  }
#ifdef _WIN32
  return {check_status::crashed, "notify code 3 (query \"destination\")"};
#else
  return {check_status::failed, "notify code 3 (query \"destination\"): the answer changed"};
#endif
}

expected_outcome failedBy(const char* rule) {
  return {check_status::failed, rule};
}

std::vector<fixture_case> fixtureCases() {
  std::vector<fixture_case> cases = {
      fixture_case{"rn_kept", {{"start-up", failedBy("reply-handed-back-once")}}},
      fixture_case{"rn_twice",
                   {{"every-event", failedBy("reply-handed-back-once")},
                    {"random-soak", failedBy("reply-handed-back-once")}}},
      fixture_case{"ps_handed_back", {{"start-up", failedBy("reply-not-handed-back")}}},
      fixture_case{"foreign_pointer",
                   {{"every-event", failedBy("handed-back-pointer-known")},
                    {"random-soak", failedBy("handed-back-pointer-known")}}},
      fixture_case{"bad_code",
                   {{"every-event", failedBy("command-code-valid")},
                    {"random-soak", failedBy("command-code-valid")}}},
      fixture_case{"bad_text",
                   {{"every-event", failedBy("command-text-valid")},
                    {"random-soak", failedBy("command-text-valid")}}},
      fixture_case{"notify_result",
                   {{"null-host", failedBy("notify-result-null")},
                    {"every-event", failedBy("notify-result-null")},
                    {"random-soak", failedBy("notify-result-null")}}},
      fixture_case{"needs_host", {{"null-host", failedBy("null host")}}},
      fixture_case{"late_fault",
                   {{"random-soak", failedBy("handed-back-pointer-known at soak event")}}},
      fixture_case{"command_after_end", {{"destruction", failedBy("end-session-last")}}},
      fixture_case{"no_end_session", {{"destruction", failedBy("end-session-last")}}},
      fixture_case{"unload_command", {{"destruction", failedBy("command-within-module-call")}}},
      fixture_case{"other_thread",
                   {{"every-event", failedBy("command-on-calling-thread")},
                    {"random-soak", failedBy("command-on-calling-thread")}}},
      fixture_case{"armed_tick",
                   {{"every-event", failedBy("command-code-valid")},
                    {"random-soak", failedBy("command-code-valid")}}},
      // Faults of the source buttons panel that only a host driving it as `run` does reaches: TG
      // gives its layout's destination and the layout's names are asked.
      fixture_case{"keeps_source_name",
                   {{"every-event", failedBy("reply-handed-back-once")},
                    {"random-soak", failedBy("reply-handed-back-once")}}},
      fixture_case{"route_handed_back",
                   {{"every-event", failedBy("reply-not-handed-back")},
                    {"random-soak", failedBy("reply-not-handed-back")}}}};
  // Once the factory hangs, the checks that need it are skipped rather than each waiting.
  const expected_outcome noFactory = {check_status::skipped,
                                      "the factory did not return within 2 s in start-up"};
  cases.push_back(fixture_case{"factory_hangs",
                               {{"start-up", {check_status::timedOut, "while in the factory"}},
                                {"table-layout", noFactory},
                                {"every-event", noFactory},
                                {"random-soak", noFactory},
                                {"destruction", noFactory}},
                               true,
                               2});
  // Once loading hangs, it is reported once and no other check is run.
  const expected_outcome notRun = {
      check_status::skipped, "not run: loading the module did not end within 2 s in start-up"};
  cases.push_back(fixture_case{"load_hangs",
                               {{"start-up", {check_status::timedOut, "while loading the module"}},
                                {"table-layout", notRun},
                                {"null-host", notRun},
                                {"every-event", notRun},
                                {"random-soak", notRun},
                                {"destruction", notRun}},
                               true,
                               2});
  // A crash is told from a failure only where each check runs in a process of its own.
#ifdef _WIN32
  const char* died = "exit code";
#else
  const char* died = "signal";
#endif
  cases.push_back(fixture_case{"crashes",
                               {{"null-host", {check_status::crashed, died}},
                                {"every-event", {check_status::crashed, died}},
                                {"random-soak", {check_status::crashed, died}}},
                               true});
  if (panelhost::builtWithAddressSanitizer()) {
    // Every check that queries stops at the read of the freed answer.
    const expected_outcome freed = {check_status::crashed, "without a result"};
    cases.push_back(
        fixture_case{"freed_answer",
                     {{"table-layout", freed}, {"every-event", freed}, {"random-soak", freed}},
                     true});
  } else {
    cases.push_back(fixture_case{"freed_answer",
                                 {{"every-event", failedBy("query-answer-live")},
                                  {"random-soak", failedBy("query-answer-live")}},
                                 true});
  }
  // Only the query named in its layout reaches the freed answer: the monitor finds it in
  // reused memory; under the sanitizer, and on Windows (where the fixture frees pages back to
  // the system), the read of it stops the check there.
  cases.push_back(fixture_case{
      "freed_named_answer",
      {{"every-event", freedNamedAnswerOutcome()}, {"random-soak", freedNamedAnswerOutcome()}},
      true});
#ifndef _WIN32
  // An exception crossing the module boundary is caught only where the module shares the
  // host's unwinder.
  cases.push_back(fixture_case{"throws",
                               {{"null-host", {check_status::crashed, "exception"}},
                                {"every-event", failedBy("no-exception-escapes")},
                                {"random-soak", failedBy("no-exception-escapes")}}});
  // The token is out of its reach, so its forged pass is never sent.
  cases.push_back(
      fixture_case{"reads_token", {{"start-up", failedBy("handed-back-pointer-known")}}, true});
  // Nor can a search of the process's memory find the token, in freed frames or in the
  // runner's own copy: the commands it sends fail it, or, where the search took some other
  // 16 hex digits for the token, the parent refuses the forged frame.
  const expected_outcome stolen{check_status::failed, "command-code-valid",
                                "the channel carried something that is not a result"};
  cases.push_back(
      fixture_case{"steals_token", {{"every-event", stolen}, {"random-soak", stolen}}, true});
  if (!panelhost::builtWithAddressSanitizer()) {
    // Past the default memory limit of a check's child, its allocation fails.
    cases.push_back(fixture_case{"greedy",
                                 {{"null-host", {check_status::crashed, "exception"}},
                                  {"every-event", failedBy("no-exception-escapes")},
                                  {"random-soak", failedBy("no-exception-escapes")}},
                                 true});
  }
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Contract, ValidateFixture, ::testing::ValuesIn(fixtureCases()),
                         [](const ::testing::TestParamInfo<fixture_case>& param) {
                           return std::string(param.param.fixture);
                         });

// The checks a cell of a docs table names: its `quoted` words that are names of checks.
std::set<std::string> checksNamed(const std::string& cell) {
  std::set<std::string> named;
  for (std::size_t open = cell.find('`'); open != std::string::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) {
      break;
    }
    const std::string word = cell.substr(open + 1, close - open - 1);
    for (const panelhost::validate_check_info& check : panelhost::validateChecks()) {
      if (check.name == word) {
        named.insert(word);
      }
    }
    open = cell.find('`', close + 1);
  }
  return named;
}

// docs/validate.md's table of fixtures says, for each fixture above, which checks do not pass
// on it (those it skips aside): the ones the row of this test expects. Its other rows are the
// fixtures tested elsewhere (isolation, processes, other_panel).
TEST(Validate, TheDocsTableOfFixturesSaysWhatFails) {
  if (panelhost::builtWithAddressSanitizer()) {
    GTEST_SKIP() << "the table gives the figures of a build without the sanitizer";
  }
  std::ifstream page(VUR_DOCS_DIR "/validate.md");
  ASSERT_TRUE(page) << VUR_DOCS_DIR "/validate.md";
  std::map<std::string, std::set<std::string>> listed;  // fixture to the checks its row names
  bool inTable = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind("| Fixture | Breaks | Fails |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) {
      continue;
    }
    if (line.rfind("| `", 0) != 0) {
      break;
    }
    const std::size_t end = line.find('`', 3);
    const std::size_t fails = line.rfind(" | ");
    ASSERT_TRUE(end != std::string::npos && fails != std::string::npos) << line;
    listed[line.substr(3, end - 3)] = checksNamed(line.substr(fails + 3));
  }
  for (const fixture_case& row : fixtureCases()) {
    std::set<std::string> expected;
    for (const auto& [check, outcome] : row.notPassing) {
      if (outcome.status != check_status::skipped) {
        expected.insert(check);
      }
    }
    const auto found = listed.find(row.fixture);
    if (found == listed.end()) {
      ADD_FAILURE() << "docs/validate.md has no row for the fixture " << row.fixture;
      continue;
    }
    EXPECT_EQ(found->second, expected) << "the row of " << row.fixture << " in docs/validate.md";
  }
}

// Faults of the module that a check in a child process of its own must survive: each row
// runs the checks in child processes and names what the listed checks must report.
struct isolation_case {
  const char* fixture;
  std::vector<std::string> checks;
  check_status status;
  const char* message;  // must appear in each result's message
  double timeoutSeconds;
  int cpuLimitSeconds = 120;
};

TEST(Validate, ChecksInChildProcessesSurviveTheModule) {
  const isolation_case rows[] = {
      {"gxx_layout",
       {"table-layout"},
       check_status::failed,
       "entry 1 is not notify: this module was built with another table layout",
       60},
      {"hangs",
       {"every-event", "destruction"},
       check_status::timedOut,
       "s; the child was killed while in notify code 2",
       3},
      // Every check says that it hung in the load, the one without a host too.
      {"load_hangs",
       {"null-host"},
       check_status::timedOut,
       "s; the child was killed while loading the module",
       2},
#ifndef _WIN32
      // A "0" written to every descriptor, once read as a pass.
      {"forges_result", {"start-up", "every-event"}, check_status::crashed, "not a result", 60},
      // Ended at its CPU limit, long before its deadline.
      {"spins", {"every-event"}, check_status::crashed, "CPU time limit exceeded", 20, 1},
#endif
  };
  for (const isolation_case& row : rows) {
    const validate_run run = validate(fixturePath(row.fixture), true, row.checks,
                                      row.timeoutSeconds, row.cpuLimitSeconds);
    ASSERT_EQ(run.results.size(), row.checks.size()) << row.fixture << "\n" << run.output;
    for (const check_result& result : run.results) {
      EXPECT_EQ(result.status, row.status)
          << row.fixture << " " << result.name << ": " << panelhost::statusName(result.status)
          << " " << result.message;
      EXPECT_NE(result.message.find(row.message), std::string::npos)
          << row.fixture << " " << result.name << ": " << result.message;
    }
  }
}

#ifndef _WIN32
// The parent's reading of a check's channel, with a shell script in the place of the
// child: it reads its token from descriptor 4 as the runner does and writes `frames` to the
// channel at 3 (TOKEN stands for the token).
struct channel_case {
  const char* what;
  const char* frames;  // printf commands of the script
  check_status status;
  const char* message;
};

TEST(Validate, TheParentTakesOneWholeResultWithTheTokenAndNothingAfterIt) {
  const channel_case rows[] = {
      {"one result", "printf '@@vur-check %s result 9\\npassed\\nok' $T", check_status::passed,
       "ok"},
      {"a result cut in two writes, in its header and in its text",
       "printf '@@vur-check %s res' $T; sleep 0.2; printf 'ult 9\\npass'; sleep 0.2; "
       "printf 'ed\\nok'",
       check_status::passed, "ok"},
      {"progress, then a failure",
       "printf '@@vur-check %s doing 7\\nloading@@vur-check %s result 9\\nfailed\\nno' $T $T",
       check_status::failed, "no"},
      {"a stray byte after the result", "printf '@@vur-check %s result 9\\npassed\\nokx' $T",
       check_status::passed, "ok"},
      {"a second result (a forged pass before the real failure)",
       "printf '@@vur-check %s result 9\\npassed\\nok' $T; sleep 0.2; "
       "printf '@@vur-check %s result 9\\nfailed\\nno' $T",
       check_status::crashed, "after its result"},
      {"stray bytes, then a second result cut in two writes",
       "printf '@@vur-check %s result 9\\npassed\\nok%s@@vur-ch' $T "
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; sleep 0.2; "
       "printf 'eck %s result 9\\nfailed\\nno' $T",
       check_status::crashed, "after its result"},
      {"progress after the result",
       "printf '@@vur-check %s result 9\\npassed\\nok@@vur-check %s doing 1\\nx' $T $T",
       check_status::crashed, "after its result"},
      {"another token", "printf '@@vur-check 0123456789abcdef result 9\\npassed\\nok'",
       check_status::crashed, "not a result"},
      {"an unknown status", "printf '@@vur-check %s result 7\\npassing' $T", check_status::crashed,
       "not a result"},
      {"no result", "true", check_status::crashed, "without a result (exit status 0)"},
  };
  const std::string script = testing::TempDir() + "vur_fake_child_" + std::to_string(getpid());
  for (const channel_case& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::ofstream file(script);
      file << "#!/bin/sh\nT=$(cat <&4)\n{ " << row.frames << "; } >&3\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    panelhost::validate_options options;
    options.modulePath = fixturePath("bad_code");
    options.layoutPath = VUR_LAYOUT_PATH;
    options.seedGiven = true;
    options.childProgram = script;
    options.checks = {"start-up"};
    options.timeoutSeconds = 20;
    std::ostringstream out;
    const std::vector<check_result> results = panelhost::runValidate(options, out);
    ASSERT_EQ(results.size(), 1u) << out.str();
    EXPECT_EQ(results[0].status, row.status) << results[0].message;
    EXPECT_NE(results[0].message.find(row.message), std::string::npos) << results[0].message;
  }
  std::remove(script.c_str());
}

// The ids the fixtures note (fixture::notePid) while one of these lives.
class noted_pids {
 public:
  noted_pids() : path_(testing::TempDir() + "vur_pids_" + std::to_string(getpid())) {
    std::remove(path_.c_str());
    setenv("VUR_FIXTURE_PIDS", path_.c_str(), 1);
  }
  ~noted_pids() {
    for (const pid_t pid : read()) {
      kill(pid, SIGKILL);  // what a failed test left
    }
    unsetenv("VUR_FIXTURE_PIDS");
    std::remove(path_.c_str());
  }
  noted_pids(const noted_pids&) = delete;
  noted_pids& operator=(const noted_pids&) = delete;

  std::vector<pid_t> read() const {
    std::ifstream file(path_);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; file >> pid;) {
      if (pid > 0) {  // never a group, nor every process
        pids.push_back(pid);
      }
    }
    return pids;
  }

 private:
  std::string path_;
};

// No such process, or only one that has ended and waits to be reaped.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) {
    return errno == ESRCH;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && line.compare(nameEnd, 3, ") Z") == 0;
}

template <typename Condition>
bool within(std::chrono::seconds bound, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// `panelhost validate` as an operator starts it, its output on a pipe (`validate | cat`).
struct started_validate {
  pid_t pid;
  int output;
};

started_validate startValidate(const std::string& fixture, std::vector<std::string> args) {
  args.insert(args.begin(), {VUR_PANELHOST_PATH, "validate", "--module", fixturePath(fixture),
                             "--layout", VUR_LAYOUT_PATH, "--seed", std::to_string(kSeed)});
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(&arg[0]);
  }
  argv.push_back(nullptr);
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return {-1, -1};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  return {pid, output[0]};
}

int exitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A child of the module inherits neither the channel nor the token's descriptor: what its
// shell writes to 3 and 4 goes nowhere, and every check passes.
TEST(Validate, NothingTheModuleStartsInheritsTheChannel) {
  const validate_run run = validate(fixturePath("starts_shell"), true);
  ASSERT_EQ(run.results.size(), panelhost::validateChecks().size()) << run.output;
  for (const check_result& result : run.results) {
    EXPECT_EQ(result.status, check_status::passed) << result.name << ": " << result.message;
  }
}

// The child side: `validate --child-channel 3:4` with the token in a pipe at 4 takes only a
// channel of two descriptors and a token of exactly 16 hex digits, and reports on 3 only then;
// a child that refuses its channel ends with a failure.
TEST(Validate, AChildTakesOnlyAWellFormedChannelAndToken) {
  struct row {
    const char* channel;
    std::string token;
    bool taken;
  };
  const row rows[] = {
      {"3:4", "0123456789abcdef", true},
      {"3:4", "0123456789abcde", false},
      {"3:4", "0123456789abcdef0", false},
      {"3:4", "0123456789ABCDEF", false},
      {"3:4", "0123456789abcde ", false},
      {"3:4", std::string("0123456789abcde\0", 16), false},
      {"3:4", "", false},
      {"3", "0123456789abcdef", false},
      {"3:", "0123456789abcdef", false},
      {":4", "0123456789abcdef", false},
      {"3:4x", "0123456789abcdef", false},
      {"-3:4", "0123456789abcdef", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.channel) + " " + r.token);
    int channel[2];
    int token[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(token, O_CLOEXEC), 0);
    ASSERT_EQ(write(token[1], r.token.data(), r.token.size()),
              static_cast<ssize_t>(r.token.size()));
    close(token[1]);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(channel[1], 3);
      dup2(token[0], 4);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      execl(VUR_PANELHOST_PATH, VUR_PANELHOST_PATH, "validate", "--in-process", "--check",
            "null-host", "--module", VUR_MODULE_PATH, "--layout", VUR_LAYOUT_PATH,
            "--child-channel", r.channel, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(channel[1]);
    close(token[0]);
    std::string sent;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
      sent.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    // A child refused its channel exits 1; one that took it reports there and exits 0.
    const int status = exitStatus(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (r.taken ? 0 : 1)) << status;
    EXPECT_EQ(sent.find("@@vur-check " + r.token + " result") != std::string::npos, r.taken)
        << sent;
    if (!r.taken) {
      EXPECT_TRUE(sent.empty()) << sent;
    }
  }
}

TEST(Validate, NothingAModuleStartsOutlivesValidateOrHoldsItsOutput) {
  const noted_pids pids;
  const started_validate run = startValidate(
      "background", {"--check", "start-up", "--check", "destruction", "--timeout", "20"});
  ASSERT_GT(run.pid, 0);
  // Read to the end, which comes when no process holds the output any more.
  std::string output;
  const bool ended = within(std::chrono::seconds(15), [&] {
    pollfd watch{run.output, POLLIN, 0};
    if (poll(&watch, 1, 10) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(run.output, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return n == 0;
  });
  close(run.output);
  const int status = exitStatus(run.pid);
  EXPECT_TRUE(ended) << "the output was still open 15 s on\n" << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("2 passed"), std::string::npos) << output;
  // One process in the check's group and one in a session of its own for each script: one
  // at start-up, two in destruction.
  const std::vector<pid_t> left = pids.read();
  EXPECT_EQ(left.size(), 6u);
  for (const pid_t pid : left) {
    EXPECT_TRUE(gone(pid)) << "process " << pid << " outlived validate";
  }
}

TEST(Validate, TheWholeProcessGroupOfACheckEnds) {
  const noted_pids pids;
  const validate_run run = validate(fixturePath("forks_chain"), true, {"start-up"});
  ASSERT_EQ(run.results.size(), 1u) << run.output;
  EXPECT_EQ(run.results[0].status, check_status::passed) << run.results[0].message;
  const std::vector<pid_t> left = pids.read();
  EXPECT_EQ(left.size(), 80u);
  for (const pid_t pid : left) {
    EXPECT_TRUE(within(std::chrono::seconds(5), [pid] { return gone(pid); }))
        << "process " << pid << " outlived its check";
  }
}

TEST(Validate, ASignalOrItsDeathEndsTheRunningCheck) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const noted_pids pids;
    const started_validate run =
        startValidate("hangs", {"--check", "every-event", "--timeout", "60"});
    ASSERT_GT(run.pid, 0);
    // The check's child notes itself once it hangs.
    const bool hanging = within(std::chrono::seconds(20), [&] { return !pids.read().empty(); });
    kill(run.pid, signal);
    const int status = exitStatus(run.pid);
    close(run.output);
    ASSERT_TRUE(hanging);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const pid_t check = pids.read().front();
    // Caught, the signal waits for the child to be ended; the validator's death takes the
    // child with it a moment later.
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return gone(check); }))
        << "the check's process " << check << " outlived validate";
  }
}
#endif

TEST(Validate, AnotherPanelIsCheckedThroughItsOwnLayoutAndRouter) {
  // It breaks a rule as soon as what validate exercises does not fit its layout.
  panelhost::validate_options options;
  options.modulePath = fixturePath("other_panel");
  options.configPath = hostPath(std::string(VUR_FIXTURE_DIR) + "/other_panel.json");
  options.seed = kSeed;
  options.seedGiven = true;
  options.isolate = false;
  std::ostringstream out;
  const std::vector<check_result> results = panelhost::runValidate(options, out);
  EXPECT_EQ(panelhost::validateExitCode(results), 0) << out.str();
  EXPECT_NE(out.str().find("other_panel.vexa_ui"), std::string::npos) << out.str();

  // Without its router, the device its lists show is not known: nothing runs.
  options.configPath.clear();
  std::ostringstream without;
  const std::vector<check_result> refused = panelhost::runValidate(options, without);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].message.find("\"Audio Desk\""), std::string::npos) << without.str();
}

// every-event and random-soak end with what they reached of the panel; every-event, whose
// events follow the panel's main road, warns when it never routed: the source buttons panel
// routes with its layout, and stays on its unconfigured path without the destination it names.
TEST(Validate, TheReportSaysWhatTheRunExercised) {
  struct row {
    std::string module;
    std::string layout;  // empty: its own
    const char* exercised;
    bool warns;
  };
  const std::string unset =
      hostPath(std::string(VUR_FIXTURE_DIR) + "/source_buttons_unset.vexa_ui");
  const row rows[] = {
      {hostPath(VUR_SOURCE_BUTTONS_PATH), "",
       "exercised: 8 routes sent, 12 revertives for registered", false},
      {hostPath(VUR_SOURCE_BUTTONS_PATH), unset, "exercised: 0 routes sent, 0 revertives", true},
      {hostPath(VUR_MODULE_PATH), hostPath(VUR_LAYOUT_PATH), "exercised: 1 routes sent", false},
  };
  for (const row& r : rows) {
    panelhost::validate_options options;
    options.modulePath = r.module;
    options.layoutPath = r.layout;
    options.seed = kSeed;
    options.seedGiven = true;
    options.isolate = false;
    options.checks = {"every-event", "random-soak"};
    std::ostringstream out;
    const std::vector<check_result> results = panelhost::runValidate(options, out);
    ASSERT_EQ(results.size(), 2u) << out.str();
    EXPECT_EQ(panelhost::validateExitCode(results), 0) << out.str();
    EXPECT_NE(results[0].message.find(r.exercised), std::string::npos) << results[0].message;
    EXPECT_NE(results[1].message.find("exercised: "), std::string::npos) << results[1].message;
    EXPECT_EQ(results[0].message.find("warning: no route was ever sent") != std::string::npos,
              r.warns)
        << r.module << " " << r.layout << ": " << results[0].message;
  }
}

// A query the panel answers that its layout does not name is asked when --query gives it.
TEST(Validate, AQueryGivenOnTheCommandLineIsAsked) {
  panelhost::validate_options options;
  options.modulePath = fixturePath("freed_named_answer");
  options.layoutPath = hostPath(std::string(VUR_FIXTURE_DIR) + "/source_buttons_unset.vexa_ui");
  options.seed = kSeed;
  options.seedGiven = true;
  options.isolate = true;
  options.childProgram = hostPath(VUR_PANELHOST_PATH);
  options.checks = {"every-event"};
  std::ostringstream unnamed;
  EXPECT_EQ(panelhost::validateExitCode(panelhost::runValidate(options, unnamed)), 0)
      << unnamed.str();
  options.queries = {"destination"};
  std::ostringstream named;
  const std::vector<check_result> results = panelhost::runValidate(options, named);
  ASSERT_EQ(results.size(), 1u) << named.str();
  const expected_outcome expected = freedNamedAnswerOutcome();
  EXPECT_EQ(results[0].status, expected.status) << named.str();
  EXPECT_NE(results[0].message.find(expected.rule), std::string::npos) << named.str();
}

TEST(Validate, TheModulesFolderIsItsBasePath) {
  const std::pair<const char*, const char*> rows[] = {
      {"vur_orvel.so", "."},
      {"/vur_orvel.so", "/"},
      {"build/module/vur_orvel.so", "build/module"},
#ifdef _WIN32
      // With '/' alone, the separator the module puts after it.
      {"C:\\panels\\vur_orvel.dll", "C:/panels"},
      {"C:\\panels/sub\\vur_orvel.dll", "C:/panels/sub"},
#endif
  };
  for (const auto& row : rows) {
    EXPECT_EQ(panelhost::folderOf(row.first), row.second) << row.first;
  }
}

TEST(Validate, SeedReplaysTheSameSoak) {
  const validate_run first = validate(fixturePath("late_fault"), false, {"random-soak"});
  const validate_run second = validate(fixturePath("late_fault"), false, {"random-soak"});
  ASSERT_EQ(first.results.size(), 1u);
  EXPECT_EQ(first.results[0].message, second.results[0].message);
  const std::string replay = "replay with --seed " + std::to_string(kSeed);
  EXPECT_NE(first.results[0].message.find(replay), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("random-soak seed " + std::to_string(kSeed)), std::string::npos)
      << first.output;
}

TEST(Validate, RunsOnlyTheChosenChecksAndRejectsUnknownNames) {
  const validate_run chosen =
      validate(hostPath(VUR_MODULE_PATH), false, {"destruction", "start-up"});
  ASSERT_EQ(chosen.results.size(), 2u);
  EXPECT_EQ(chosen.results[0].name, "destruction");
  EXPECT_EQ(chosen.results[1].name, "start-up");

  const validate_run unknown = validate(hostPath(VUR_MODULE_PATH), false, {"no-such-check"});
  ASSERT_EQ(unknown.results.size(), 1u);
  EXPECT_EQ(unknown.results[0].status, check_status::failed);
  EXPECT_EQ(panelhost::validateExitCode(unknown.results), 1);

  const validate_run missing = validate(fixturePath("no_such_module"), false, {"start-up"});
  ASSERT_EQ(missing.results.size(), 1u);
  EXPECT_EQ(missing.results[0].status, check_status::failed);
  // Refused before any check runs.
  EXPECT_EQ(missing.results[0].name, "module");
  EXPECT_NE(missing.results[0].message.find("cannot load "), std::string::npos);
}

// What the command does with its options: its exit code, and the list that runs nothing.
TEST(Validate, CommandExitCodes) {
  struct row {
    const char* name;
    std::string module;
    std::vector<std::string> checks;
    bool list;
    int exitCode;
  };
  const row rows[] = {
      {"panel module passes", hostPath(VUR_MODULE_PATH), {}, false, 0},
      {"fixture fails", fixturePath("rn_kept"), {"start-up"}, false, 1},
      {"list runs nothing", fixturePath("rn_kept"), {"start-up"}, true, 0},
  };
  for (const row& r : rows) {
    panelhost::validate_command command;
    command.options.modulePath = r.module;
    command.options.layoutPath = hostPath(VUR_LAYOUT_PATH);
    command.options.checks = r.checks;
    command.options.seed = kSeed;
    command.options.seedGiven = true;
    command.options.iterations = 50;
    command.inProcess = true;
    command.list = r.list;
    std::ostringstream out;
    EXPECT_EQ(panelhost::runValidateCommand(command, out), r.exitCode) << r.name << "\n"
                                                                       << out.str();
    if (r.list) {
      for (const auto& check : panelhost::validateChecks()) {
        EXPECT_NE(out.str().find(check.name), std::string::npos) << check.name;
      }
      // A run's report starts with the module it loaded.
      EXPECT_NE(out.str().rfind("module ", 0), 0u) << out.str();
    }
  }
}

}  // namespace
