// The prompt of `panelhost run`: reads lines (GNU readline with history on a terminal where
// it is built in, plain lines otherwise: from a pipe or a file, or from the Windows console
// with the console's own line editing) and prints what other threads have to say without
// breaking the line being typed.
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

  // The next line, without its LF or CR LF; a last line without a newline counts. False at
  // the end of the input (Ctrl+D at a terminal, Ctrl+Z on the Windows console) and once
  // interrupt() has been called.
  bool read(std::string& line);
  // Reading from a terminal or the Windows console: the prompt is shown.
  bool interactive() const;

  // Prints `text` (whole lines) from any thread. On a terminal it appears above the line
  // being typed, and the prompt and that line are drawn again below it; on the Windows
  // console the prompt is drawn again below it.
  void print(const std::string& text);

  // Makes the read() under way and every later one return false, for every reader of the
  // process. Safe in a signal handler and in any thread.
  static void interrupt();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace panelhost
