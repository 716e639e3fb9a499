// The options `run`'s services declare (panelhost/run_service.h), as options of the `run`
// subcommand, and `run`'s own --bind, handed to every service that listens.
#pragma once

#include <CLI/CLI.hpp>

#include <deque>
#include <string>
#include <vector>

#include "panelhost/run_service.h"

namespace panelhost {

class run_service_options {
 public:
  // Adds --bind and every option of `services` to `run`; an option two services declare is
  // a fault of the program (CLI11 throws).
  void add(CLI::App& run, const std::vector<run_service>& services);
  // Once `run` is parsed: --bind and the values of every option given.
  run_values values() const;

 private:
  struct entry {
    std::string name;
    std::vector<std::string> given;
    CLI::Option* option = nullptr;
  };
  std::deque<entry> entries_;  // the options point into these
  std::string bind_ = run_values{}.bind;
};

}  // namespace panelhost
