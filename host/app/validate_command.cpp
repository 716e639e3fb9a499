/*
 * Declares the `validate` subcommand on the application and binds its options to one shared
 * object. Parsing fills that object, and the subcommand's callback then runs the checks with it,
 * prints to standard output and turns a failing result into an exception.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "commands.h"
#include "panelhost/validate_command.h"

namespace panelhost {

void addValidateCommand(CLI::App& app) {
  // Shared because the bound options and the lambdas are used after this function has returned:
  // the copies the lambdas hold keep the object behind `options` alive.
  auto read = std::make_shared<validate_command>();
  validate_options& options = read->options;
  CLI::App* command = app.add_subcommand(
      "validate", "Run named contract checks against a panel module; non-zero exit on failure");
  addModuleOption(command, options.modulePath);
  command->add_option("--layout", options.layoutPath,
                      "the panel's layout file, which says what the checks exercise (default: the "
                      "module's own beside it, else this panel's)");
  addConfigOption(command, options.configPath);
  command->add_option("--query", options.queries,
                      "a query the panel answers, asked besides the names its layout gives "
                      "(repeatable)");
  command->add_flag("--list", read->list, "list the checks with what each one means, run none");
  command->add_option("--check", options.checks, "run only this check (repeatable)");
  // The value alone cannot show whether a seed was given, since a user may type the default; the
  // extra callback records it.
  command->add_option("--seed", options.seed, "seed of the random soak, to replay a run")
      ->each([read](const std::string&) { read->options.seedGiven = true; });
  command->add_option("--iterations", options.iterations, "events of the random soak")
      ->check(CLI::PositiveNumber);
  command->add_flag("--in-process", read->inProcess,
                    "run the checks in this process (a crash or a hang then ends the run)");
  command
      ->add_option("--timeout", options.timeoutSeconds,
                   "seconds each check may take in its child process (default 60)")
      ->check(CLI::PositiveNumber);
  // Zero has to pass the check here and for the processor time, as it means no limit; the timeout
  // above refuses it.
  command
      ->add_option("--memory-limit", options.memoryLimitMb,
                   "megabytes of address space each check's child process may take (default "
                   "4096; 0: no limit)")
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--cpu-limit", options.cpuLimitSeconds,
                   "seconds of processor time each check's child process may use (default 120; "
                   "0: no limit)")
      ->check(CLI::NonNegativeNumber);
  command->add_option("--child-channel", options.childChannel)
      ->group("");  // how a check's child process reports; set by validate itself
  // A zero code returns normally. Any other leaves the parse as an exception, so the caller of the
  // parse must catch it.
  command->callback([read] {
    const int code = runValidateCommand(*read, std::cout);
    if (code != 0) {
      throw CLI::RuntimeError(code);  // App::exit turns it into the exit code
    }
  });
}

}  // namespace panelhost
