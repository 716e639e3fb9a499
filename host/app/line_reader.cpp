#include "line_reader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef PANELHOST_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace panelhost {
namespace {

// Set by interrupt(), possibly in a signal handler.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Lines of bytes as they come: each ends in LF or CR LF; at the end of the input what is
// left is a last line. A line longer than kMaxLine is not kept: it comes as too long.
class line_splitter {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  void add(const char* bytes, std::size_t n) {
    while (n > 0) {
      const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', n));
      const std::size_t piece = newline == nullptr ? n : static_cast<std::size_t>(newline - bytes);
      if (!tooLong_) {
        partial_.append(bytes, piece);
        if (partial_.size() > kMaxLine) {
          partial_.clear();
          tooLong_ = true;
        }
      }
      if (newline == nullptr) {
        return;
      }
      finishLine();
      bytes += piece + 1;
      n -= piece + 1;
    }
  }
  void end() {
    if (!partial_.empty() || tooLong_) {
      finishLine();
    }
  }
  bool hasLine() const { return !lines_.empty(); }
  std::size_t bytes() const { return bytes_ + partial_.size(); }
  // The next whole line, or false; `tooLong` says that it was left out.
  bool next(std::string& line, bool& tooLong) {
    if (lines_.empty()) {
      return false;
    }
    line = std::move(lines_.front().text);
    tooLong = lines_.front().tooLong;
    lines_.pop_front();
    bytes_ -= line.size();
    return true;
  }

 private:
  void finishLine() {
    if (!partial_.empty() && partial_.back() == '\r') {
      partial_.pop_back();
    }
    bytes_ += partial_.size();
    lines_.push_back({std::move(partial_), tooLong_});
    partial_.clear();
    tooLong_ = false;
  }

  struct entry {
    std::string text;
    bool tooLong;
  };
  std::deque<entry> lines_;
  std::size_t bytes_ = 0;  // of lines_
  std::string partial_;
  bool tooLong_ = false;  // the line under way is too long: its bytes are dropped
};

#ifdef _WIN32

// Standard input, for the whole process: a thread of its own reads it, as neither a console
// nor a pipe can be waited on together with a stop. The thread may block in a read until
// the process ends, so this is never destroyed.
struct standard_input {
  std::mutex mutex;
  std::condition_variable changed;  // bytes came, the input ended, a reader took bytes, or
                                    // an interrupt
  line_splitter lines;
  bool ended = false;
  bool started = false;
  bool console = false;
  HANDLE handle = nullptr;
};

// Read ahead at most this much: a large file on standard input is not held whole.
constexpr std::size_t kReadAhead = 64 * 1024;

standard_input& input() {
  static standard_input* in = [] {
    auto* s = new standard_input;
    s->handle = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    s->console = s->handle != nullptr && s->handle != INVALID_HANDLE_VALUE &&
                 GetConsoleMode(s->handle, &mode) != 0;
    return s;
  }();
  return *in;
}

// One read of the console (UTF-16, as typed, whatever the code page) as UTF-8. False when
// the console is gone.
bool readConsole(HANDLE handle, std::string& bytes, wchar_t& highSurrogate) {
  wchar_t wide[512];
  DWORD n = 0;
  if (highSurrogate != 0) {
    wide[0] = highSurrogate;
    highSurrogate = 0;
    n = 1;
  }
  DWORD got = 0;
  if (ReadConsoleW(handle, wide + n, static_cast<DWORD>(sizeof wide / sizeof wide[0] - n), &got,
                   nullptr) == 0) {
    if (GetLastError() != ERROR_OPERATION_ABORTED) {
      return false;
    }
    got = 0;
  }
  if (got == 0) {
    // Ctrl+C ends the read early, failed or empty; the stop comes through the handler.
    if (n > 0) {
      highSurrogate = wide[0];
    }
    Sleep(20);
    return true;
  }
  n += got;
  if (wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) {
    highSurrogate = wide[--n];  // its other half comes with the next read
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  const std::size_t at = bytes.size();
  bytes.resize(at + static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), &bytes[at], size, nullptr, nullptr);
  return true;
}

void readStandardInput(standard_input& in) {
  wchar_t highSurrogate = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(in.mutex);
      in.changed.wait(lock, [&in] { return in.lines.bytes() < kReadAhead || !in.lines.hasLine(); });
    }
    std::string bytes;
    bool more = true;
    if (in.console) {
      more = readConsole(in.handle, bytes, highSurrogate);
    } else {
      char buffer[4096];
      DWORD n = 0;
      more = ReadFile(in.handle, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0;
      bytes.assign(buffer, n);
    }
    {
      std::lock_guard<std::mutex> lock(in.mutex);
      in.lines.add(bytes.data(), bytes.size());
      if (!more) {
        in.lines.end();
        in.ended = true;
      }
    }
    in.changed.notify_all();
    if (!more) {
      return;
    }
  }
}

#else

// Wakes a reader waiting on standard input: written to by interrupt() and print(). One for
// the process, never closed, so that a signal handler can always write to it.
int wakePipe[2] = {-1, -1};

void openWakePipe() {
  static const bool opened = [] {
    if (pipe(wakePipe) != 0) {
      return false;
    }
    for (int fd : wakePipe) {
      fcntl(fd, F_SETFL, O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
  }();
  (void)opened;
}

void wake() {
  if (wakePipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(wakePipe[1], &byte, 1);
  }
}

void drainWakePipe() {
  char drain[64];
  while (::read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

// Waits until standard input can be read or the reader is woken; true when it can be read.
bool waitForInput() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
  const nfds_t count = wakePipe[0] >= 0 ? 2 : 1;
  for (;;) {
    if (poll(fds, count, -1) >= 0) {
      break;
    }
    if (errno != EINTR) {
      return true;  // let the read say what is wrong
    }
    if (interrupted.load()) {
      return false;
    }
  }
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    drainWakePipe();
  }
  return fds[0].revents != 0;
}

#endif

}  // namespace

struct line_reader::impl {
  std::string prompt;
  bool interactive = false;
  std::mutex outputMutex;
  bool prompting = false;  // plain reader: the prompt is shown and no line has come yet

#ifndef _WIN32
  line_splitter lines;
  bool ended = false;

  bool readPlain(std::string& line, bool& tooLong) {
    for (;;) {
      if (interrupted.load()) {
        return false;
      }
      if (lines.next(line, tooLong)) {
        return true;
      }
      if (ended) {
        return false;
      }
      if (!waitForInput()) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n <= 0) {
        lines.end();
        ended = true;
        continue;
      }
      lines.add(buffer, static_cast<std::size_t>(n));
    }
  }
#else
  bool readPlain(std::string& line, bool& tooLong) {
    standard_input& in = input();
    std::unique_lock<std::mutex> lock(in.mutex);
    if (!in.started) {
      in.started = true;
      if (in.handle == nullptr || in.handle == INVALID_HANDLE_VALUE) {
        in.ended = true;
      } else {
        std::thread(readStandardInput, std::ref(in)).detach();
      }
    }
    for (;;) {
      if (interrupted.load()) {
        return false;
      }
      if (in.lines.next(line, tooLong)) {
        in.changed.notify_all();
        // Ctrl+Z at the start of a line ends the input on the console.
        return !(in.console && !line.empty() && line[0] == '\x1a');
      }
      if (in.ended) {
        return false;
      }
      in.changed.wait(lock);
    }
  }
#endif

#ifdef PANELHOST_HAVE_READLINE
  std::string historyFile;
  std::string pending;  // output waiting for the reading thread to show it

  // readline hands a finished line to a plain function; one reader at a time.
  static impl* current;
  bool lineReady = false;
  bool editEnded = false;
  std::string editedLine;

  static void onLine(char* text) {
    impl* self = current;
    if (text == nullptr) {
      self->editEnded = true;
    } else {
      self->editedLine = text;
      if (!self->editedLine.empty()) {
        add_history(text);
      }
      std::free(text);
    }
    self->lineReady = true;
    // Until the next read, typed characters wait in the terminal; no prompt is shown.
    rl_callback_handler_remove();
    self->installed = false;
  }
  bool installed = false;

  void showPending() {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(outputMutex);
      text.swap(pending);
    }
    if (text.empty()) {
      return;
    }
    if (!installed) {
      std::cout << text << std::flush;
      return;
    }
    char* typed = rl_copy_text(0, rl_end);
    const int point = rl_point;
    rl_save_prompt();
    rl_replace_line("", 0);
    rl_redisplay();
    std::cout << "\r\033[K" << text << std::flush;
    rl_restore_prompt();
    rl_replace_line(typed, 0);
    rl_point = point;
    rl_forced_update_display();
    std::free(typed);
  }

  bool readEdited(std::string& out) {
    showPending();
    lineReady = false;
    editEnded = false;
    rl_callback_handler_install(prompt.c_str(), &impl::onLine);
    installed = true;
    while (!lineReady && !interrupted.load()) {
      const bool typed = waitForInput();
      showPending();
      if (typed && !interrupted.load()) {
        rl_callback_read_char();
      }
    }
    if (installed) {
      rl_callback_handler_remove();
      installed = false;
    }
    if (!lineReady || editEnded || interrupted.load()) {
      return false;
    }
    out = editedLine;
    return true;
  }
#endif
};

#ifdef PANELHOST_HAVE_READLINE
line_reader::impl* line_reader::impl::current = nullptr;
#endif

line_reader::line_reader(std::string prompt) : impl_(std::make_unique<impl>()) {
  impl_->prompt = std::move(prompt);
#ifdef _WIN32
  impl_->interactive = input().console;
#else
  openWakePipe();
  impl_->interactive = isatty(STDIN_FILENO) != 0;
#endif
#ifdef PANELHOST_HAVE_READLINE
  if (impl_->interactive && wakePipe[0] >= 0) {
    impl::current = impl_.get();
    using_history();
    if (const char* home = std::getenv("HOME")) {
      impl_->historyFile = std::string(home) + "/.panelhost_history";
      read_history(impl_->historyFile.c_str());
    }
  }
#endif
}

line_reader::~line_reader() {
#ifdef PANELHOST_HAVE_READLINE
  if (impl::current == impl_.get()) {
    if (impl_->installed) {
      rl_callback_handler_remove();
    }
    impl_->showPending();
    if (!impl_->historyFile.empty()) {
      write_history(impl_->historyFile.c_str());
      history_truncate_file(impl_->historyFile.c_str(), 1000);
    }
    std::lock_guard<std::mutex> lock(impl_->outputMutex);
    impl::current = nullptr;
  }
#endif
}

bool line_reader::interactive() const {
  return impl_->interactive;
}

void line_reader::print(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->outputMutex);
#ifdef PANELHOST_HAVE_READLINE
  if (impl::current == impl_.get()) {
    impl_->pending += text;
    wake();
    return;
  }
#endif
  std::cout << text;
  // What the operator has typed so far stays in the console's line; the prompt only shows
  // that a line is still awaited.
  if (impl_->prompting) {
    std::cout << impl_->prompt;
  }
  std::cout << std::flush;
}

bool line_reader::read(std::string& line) {
#ifdef PANELHOST_HAVE_READLINE
  if (impl::current == impl_.get()) {
    return impl_->readEdited(line);
  }
#endif
  if (impl_->interactive) {
    std::lock_guard<std::mutex> lock(impl_->outputMutex);
    std::cout << impl_->prompt << std::flush;
    impl_->prompting = true;
  }
  bool got = false;
  for (;;) {
    bool tooLong = false;
    got = impl_->readPlain(line, tooLong);
    if (!got || !tooLong) {
      break;
    }
    print("prompt: a line of more than " + std::to_string(line_splitter::kMaxLine) +
          " bytes was left out\n");
  }
  std::lock_guard<std::mutex> lock(impl_->outputMutex);
  impl_->prompting = false;
  return got;
}

void line_reader::interrupt() {
  interrupted.store(true);
#ifdef _WIN32
  // Not a signal handler on Windows: console control handlers run on a thread of their own.
  standard_input& in = input();
  { std::lock_guard<std::mutex> lock(in.mutex); }
  in.changed.notify_all();
#else
  wake();
#endif
}

}  // namespace panelhost
