#include "line_reader.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef PANELHOST_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>
#endif

namespace panelhost {

line_reader::line_reader(std::string prompt) : prompt_(std::move(prompt)) {
#ifdef PANELHOST_HAVE_READLINE
  interactive_ = isatty(STDIN_FILENO) != 0;
  if (interactive_) {
    using_history();
    if (const char* home = std::getenv("HOME")) {
      historyFile_ = std::string(home) + "/.panelhost_history";
      read_history(historyFile_.c_str());
    }
  }
#endif
}

line_reader::~line_reader() {
#ifdef PANELHOST_HAVE_READLINE
  if (interactive_ && !historyFile_.empty()) {
    write_history(historyFile_.c_str());
    history_truncate_file(historyFile_.c_str(), 1000);
  }
#endif
}

bool line_reader::read(std::string& line) {
#ifdef PANELHOST_HAVE_READLINE
  if (interactive_) {
    char* got = readline(prompt_.c_str());
    if (got == nullptr)
      return false;
    line = got;
    std::free(got);
    if (!line.empty())
      add_history(line.c_str());
    return true;
  }
#endif
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace panelhost
