// Reads the prompt's lines: GNU readline with history on a terminal, plain lines otherwise.
#pragma once

#include <string>

namespace panelhost {

class line_reader {
 public:
  explicit line_reader(std::string prompt);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // False at the end of the input.
  bool read(std::string& line);
  bool interactive() const { return interactive_; }

 private:
  std::string prompt_;
  bool interactive_ = false;
  std::string historyFile_;
};

}  // namespace panelhost
