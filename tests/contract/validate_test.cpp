// `panelhost validate` against the real panel module and against fixture modules that each
// break one rule: every check must pass on the former and fail on the fixture made for it,
// while the checks that do not guard that rule still pass.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <map>
#include <sstream>
#include <string>

#include "panelhost/module_library.h"
#include "panelhost/validate.h"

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

validate_run validate(const std::string& module, bool isolate = false,
                      std::vector<std::string> checks = {}, double timeoutSeconds = 60) {
  panelhost::validate_options options;
  options.modulePath = module;
  options.seed = kSeed;
  options.seedGiven = true;
  options.iterations = 1000;
  options.isolate = isolate;
  options.childProgram = hostPath(VUR_PANELHOST_PATH);
  if (module.find("other_panel") == std::string::npos) {
    options.layoutPath = hostPath(VUR_LAYOUT_PATH);  // this panel's: the fixtures have none
  }
  options.timeoutSeconds = timeoutSeconds;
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
  EXPECT_NE(run.output.find("6 passed, 0 failed, 0 crashed, 0 timed out, 0 skipped"),
            std::string::npos)
      << run.output;
}

struct expected_outcome {
  check_status status;
  const char* rule;  // must appear in the message
};

struct fixture_case {
  const char* fixture;
  std::map<std::string, expected_outcome> notPassing;  // every other check must pass
  bool isolate = false;
};

void PrintTo(const fixture_case& row, std::ostream* out) {
  *out << row.fixture;
}

class ValidateFixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(ValidateFixture, OnlyTheChecksGuardingTheBrokenRuleFail) {
  const fixture_case& row = GetParam();
  const validate_run run = validate(fixturePath(row.fixture), row.isolate);
  ASSERT_EQ(run.results.size(), panelhost::validateChecks().size()) << run.output;
  for (const check_result& result : run.results) {
    const auto expected = row.notPassing.find(result.name);
    if (expected == row.notPassing.end()) {
      EXPECT_EQ(result.status, check_status::passed) << result.name << ": " << result.message;
      continue;
    }
    EXPECT_EQ(result.status, expected->second.status)
        << result.name << ": " << panelhost::statusName(result.status) << " " << result.message;
    EXPECT_NE(result.message.find(expected->second.rule), std::string::npos)
        << result.name << ": " << result.message;
  }
  EXPECT_EQ(panelhost::validateExitCode(run.results), 1);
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
      fixture_case{"unload_command", {{"destruction", failedBy("command-within-module-call")}}}};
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
#ifndef _WIN32
  // An exception crossing the module boundary is caught only where the module shares the
  // host's unwinder.
  cases.push_back(fixture_case{"throws",
                               {{"null-host", {check_status::crashed, "exception"}},
                                {"every-event", failedBy("no-exception-escapes")},
                                {"random-soak", failedBy("no-exception-escapes")}}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Contract, ValidateFixture, ::testing::ValuesIn(fixtureCases()),
                         [](const ::testing::TestParamInfo<fixture_case>& param) {
                           return std::string(param.param.fixture);
                         });

// Faults of the module that a check in a child process of its own must survive: each row
// runs the checks in child processes and names what the listed checks must report.
struct isolation_case {
  const char* fixture;
  std::vector<std::string> checks;
  check_status status;
  const char* message;  // must appear in each result's message
  double timeoutSeconds;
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
#ifndef _WIN32
      // A "0" written to every descriptor, once read as a pass.
      {"forges_result", {"start-up", "every-event"}, check_status::crashed, "not a result", 60},
      // Its process sleeps a minute holding the channel; the checks end without it.
      {"background", {"start-up", "destruction"}, check_status::passed, "", 20},
#endif
  };
  for (const isolation_case& row : rows) {
    const validate_run run =
        validate(fixturePath(row.fixture), true, row.checks, row.timeoutSeconds);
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

TEST(Validate, TheModulesFolderIsItsBasePath) {
  const std::pair<const char*, const char*> rows[] = {
      {"vur_orvel.so", "."},
      {"/vur_orvel.so", "/"},
      {"build/module/vur_orvel.so", "build/module"},
#ifdef _WIN32
      {"C:\\panels\\vur_orvel.dll", "C:\\panels"},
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
  EXPECT_NE(missing.results[0].message.find("did not load"), std::string::npos);
}

// The subcommand as the program registers it: its exit code and its list.
int runCommand(std::vector<std::string> args) {
  CLI::App app("panelhost");
  panelhost::addValidateCommand(app);
  std::vector<const char*> argv = {"panelhost", "validate"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    return error.get_exit_code();
  }
  return 0;
}

TEST(Validate, CommandLineExitCodes) {
  const std::string seed = std::to_string(kSeed);
  struct row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  };
  const row rows[] = {
      {"panel module passes",
       {"--module", hostPath(VUR_MODULE_PATH), "--seed", seed, "--iterations", "50",
        "--in-process"},
       0},
      {"fixture fails",
       {"--module", fixturePath("rn_kept"), "--check", "start-up", "--in-process"},
       1},
      {"list runs nothing", {"--module", fixturePath("rn_kept"), "--list"}, 0},
      {"iterations must be positive", {"--iterations", "0"}, 105},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    const int code = runCommand(r.args);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, r.exitCode) << r.name << "\n" << output;
    if (std::string(r.name) == "list runs nothing") {
      for (const auto& check : panelhost::validateChecks()) {
        EXPECT_NE(output.find(check.name), std::string::npos) << check.name;
      }
    }
  }
}

}  // namespace
