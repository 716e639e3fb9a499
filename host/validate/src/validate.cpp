/*
 * Runs the registered checks against one module and reports a result for each. Names are first
 * matched against the table from checkDefinitions(), then the module, layout and profile are read
 * into one context, and the chosen checks run in order, in this process or each in a child. A
 * child comes through runValidate() too: with a channel set, it runs its one check and sends the
 * outcome there instead of printing it. Results go to the stream as they come and into the
 * returned vector, which validateExitCode() turns into a process status.
 */
#include "panelhost/validate.h"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>

#include "checks.h"
#include "isolation.h"
#include "panel_profile.h"
#include "panelhost/module_library.h"
#include "panelhost/module_version.h"
#include "panelhost/text_rules.h"

namespace panelhost {

namespace {

std::uint32_t freshSeed() {
  std::random_device device;
  // The cast keeps the low 32 bits of the tick count, the ones that change fastest. They are mixed
  // in because the standard allows random_device to give the same sequence in every run.
  const auto now =
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return device() ^ now;
}

// Returns a pointer into the table itself, which runValidate() keeps for the whole run, so the
// table must neither move nor change meanwhile.
const check_definition* findCheck(const std::string& name) {
  for (const check_definition& definition : checkDefinitions()) {
    if (definition.info.name == name) {
      return &definition;
    }
  }
  return nullptr;
}

}  // namespace

const std::vector<validate_check_info>& validateChecks() {
  // Built at the first call and kept, so callers may hold the reference; a later change to the
  // table would not show here.
  static const std::vector<validate_check_info> infos = [] {
    std::vector<validate_check_info> list;
    for (const check_definition& definition : checkDefinitions()) {
      list.push_back(definition.info);
    }
    return list;
  }();
  return infos;
}

void listValidateChecks(std::ostream& out) {
  for (const check_definition& definition : checkDefinitions()) {
    out << std::left << std::setw(checkNameWidth()) << definition.info.name
        << definition.info.description << "\n";
  }
}

const char* statusName(check_status status) {
  switch (status) {
    case check_status::passed:
      return "passed";
    case check_status::failed:
      return "failed";
    case check_status::crashed:
      return "crashed";
    case check_status::timedOut:
      return "timed out";
    case check_status::skipped:
      return "skipped";
  }
  // The switch has no default, so a compiler that checks enum switches can point out a missing
  // case; a value without one ends here.
  return "unknown";
}

std::vector<check_result> runValidate(const validate_options& options, std::ostream& out) {
  std::vector<const check_definition*> chosen;
  std::vector<check_result> results;
  // No names means the whole table in its own order. Given names run in the order given, and a
  // name given twice runs twice.
  if (options.checks.empty()) {
    for (const check_definition& definition : checkDefinitions()) {
      chosen.push_back(&definition);
    }
  } else {
    for (const std::string& name : options.checks) {
      const check_definition* definition = findCheck(name);
      if (definition == nullptr) {
        results.push_back({name, check_status::failed, "no such check (see --list)"});
      } else {
        chosen.push_back(definition);
      }
    }
  }
  // No check has run yet, so results can only hold unknown names. One misspelt name thus ends the
  // run before the module is touched, and the names that were found are not run.
  if (!results.empty()) {
    for (const check_result& result : results) {
      out << statusName(result.status) << "  " << result.name << ": " << result.message << "\n";
    }
    return results;
  }

  check_context context;
  context.modulePath = chosenModulePath(options.modulePath);
  // A file that is no module fails at once (a child is only started for one that is).
  module_version version;
  // A child skips this because its parent has already inspected the file. Its version stays as
  // constructed, but it returns before the line that prints it.
  if (options.childChannel.empty()) {
    std::string loadError;
    if (!inspectModule(context.modulePath, version, loadError)) {
      out << loadError << "\n";
      return {{"module", check_status::failed, loadError}};
    }
  }
  const std::string layoutPath =
      options.layoutPath.empty() ? defaultLayoutFor(context.modulePath) : options.layoutPath;
  panel_profile profile;
  std::string profileError;
  if (!loadProfile(layoutPath, options.configPath, options.queries, profile, profileError)) {
    out << "cannot tell what to exercise: " << profileError << "\n";
    return {{"profile", check_status::failed, profileError}};
  }
  // The context only points at the profile, which must therefore stay in scope until the last
  // check has ended.
  context.profile = &profile;
  // Settled once for the whole run and passed on to each child, so the seed printed below is the
  // one every check gets.
  context.seed = options.seedGiven ? options.seed : freshSeed();
  context.iterations = options.iterations;

  if (!options.childChannel.empty()) {
    // A child of the run below: one check, reported on the channel only.
    if (chosen.size() != 1 || !openChildChannel(options.childChannel)) {
      out << "--child-channel needs one --check and a channel this program made\n";
      // runValidateCommand() looks for the name "child" to return 1; a check that merely failed
      // has gone to the parent over the channel.
      return {{"child", check_status::failed, "bad child invocation"}};
    }
    const check_outcome outcome = runHere(*chosen[0], context);
    sendChildResult(outcome);
    return {{chosen[0]->info.name, outcome.status, outcome.message}};
  }

  out << "module " << context.modulePath << ", " << describeModuleVersion(version) << "\n";
  out << "layout " << layoutPath << "\n";
  for (const check_definition* definition : chosen) {
    if (definition->takesSeed) {
      out << definition->info.name << " seed " << context.seed << " (replay with --seed "
          << context.seed << ")\n";
    }
  }
  // Flushed before the first check, so that the seeds are on record even if a check run in this
  // process brings it down.
  out.flush();

  const std::string program =
      options.childProgram.empty() ? executablePath() : options.childProgram;
  // Indexed by the numeric value of check_status and printed at the end as passed, failed,
  // crashed, timed out, skipped. The enum must keep that order from 0, and a further state needs a
  // larger array.
  int counts[5] = {0, 0, 0, 0, 0};
  auto report = [&](const check_definition& definition, const check_outcome& outcome) {
    results.push_back({definition.info.name, outcome.status, outcome.message});
    ++counts[static_cast<int>(outcome.status)];
    // One line each, whatever the message holds (a module's command with a line end in it):
    // control characters are written as \xNN, and nothing is cut.
    out << std::left << std::setw(10) << statusName(outcome.status) << std::setw(checkNameWidth())
        << definition.info.name
        << detail::clipped(outcome.message, std::numeric_limits<std::size_t>::max()) << "\n";
    out.flush();
  };
  child_limits limits;
  limits.timeoutSeconds = options.timeoutSeconds;
  limits.memoryMb = options.memoryLimitMb;
  limits.cpuSeconds = options.cpuLimitSeconds;
  // Once the factory has hung, every check that needs it would only wait out its deadline;
  // once loading the module has, every check would.
  std::string factoryHung;
  std::string loadHung;
  for (const check_definition* definition : chosen) {
    if (!loadHung.empty()) {
      report(*definition, {check_status::skipped, loadHung});
      continue;
    }
    if (definition->needsScript && !factoryHung.empty()) {
      report(*definition, {check_status::skipped, factoryHung});
      continue;
    }
    if (options.isolate) {
      char timeout[32];
      // %g writes 10 as "10" and 2.5 as "2.5", and its six significant digits fit the buffer for
      // any double.
      std::snprintf(timeout, sizeof timeout, "%g", options.timeoutSeconds);
      // The child gets the values settled above (module, layout, seed) rather than the raw
      // options, so it does not choose its own.
      std::vector<std::string> arguments = {"validate",     "--in-process",
                                            "--check",      definition->info.name,
                                            "--module",     context.modulePath,
                                            "--layout",     layoutPath,
                                            "--config",     options.configPath,
                                            "--seed",       std::to_string(context.seed),
                                            "--iterations", std::to_string(context.iterations),
                                            "--timeout",    timeout};
      for (const std::string& query : options.queries) {
        arguments.push_back("--query");
        arguments.push_back(query);
      }
      const check_outcome outcome = runCheckInChild(program, arguments, limits);
      // Only a timeout in one of these two places makes later checks skip; a check that timed out
      // elsewhere leaves the rest to run.
      if (outcome.status == check_status::timedOut && outcome.doing == kInTheFactory) {
        factoryHung = "the factory did not return within " + std::string(timeout) + " s in " +
                      definition->info.name;
      }
      if (outcome.status == check_status::timedOut && outcome.doing == kLoadingTheModule) {
        loadHung = "not run: loading the module did not end within " + std::string(timeout) +
                   " s in " + definition->info.name;
      }
      report(*definition, outcome);
      continue;
    }
    setInProcessEnd([&](const check_outcome& outcome) {
      report(*definition, outcome);
      out << "the run stops here: the module's calls can no longer be trusted\n";
      out.flush();
    });
    report(*definition, runHere(*definition, context));
    // The handler holds references to report and to this loop's definition, so it is taken off
    // before either goes out of scope.
    setInProcessEnd(nullptr);
  }
  out << counts[0] << " passed, " << counts[1] << " failed, " << counts[2] << " crashed, "
      << counts[3] << " timed out, " << counts[4] << " skipped\n";
  return results;
}

int validateExitCode(const std::vector<check_result>& results) {
  for (const check_result& result : results) {
    // A skipped or timed out check counts against the run just as a failed one does.
    if (result.status != check_status::passed) {
      return 1;
    }
  }
  // A run without results has shown nothing, so it does not pass.
  return results.empty() ? 1 : 0;
}

}  // namespace panelhost
