// The prompt of `panelhost run`: reads lines (GNU readline with history on a terminal, plain
// lines otherwise) and prints what other threads have to say without breaking the line
// being typed.
#pragma once

#include <memory>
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
  bool interactive() const;

  // Prints `text` (whole lines) from any thread. On a terminal it appears above the line
  // being typed, and the prompt and that line are drawn again below it.
  void print(const std::string& text);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace panelhost
