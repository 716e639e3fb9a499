#include "line_reader.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#ifdef PANELHOST_HAVE_READLINE
#include <fcntl.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace panelhost {

struct line_reader::impl {
  std::string prompt;
  bool interactive = false;
  std::mutex outputMutex;

#ifdef PANELHOST_HAVE_READLINE
  std::string historyFile;
  int wakePipe[2] = {-1, -1};
  std::string pending;  // output waiting for the reading thread to show it

  // readline hands a finished line to a plain function; one reader at a time.
  static impl* current;
  bool lineReady = false;
  bool ended = false;
  std::string line;

  static void onLine(char* text) {
    impl* self = current;
    if (text == nullptr) {
      self->ended = true;
    } else {
      self->line = text;
      if (!self->line.empty())
        add_history(text);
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
    if (text.empty())
      return;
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
#endif
};

#ifdef PANELHOST_HAVE_READLINE
line_reader::impl* line_reader::impl::current = nullptr;
#endif

line_reader::line_reader(std::string prompt) : impl_(std::make_unique<impl>()) {
  impl_->prompt = std::move(prompt);
#ifdef PANELHOST_HAVE_READLINE
  impl_->interactive = isatty(STDIN_FILENO) != 0 && pipe(impl_->wakePipe) == 0;
  if (impl_->interactive) {
    fcntl(impl_->wakePipe[0], F_SETFL, O_NONBLOCK);
    fcntl(impl_->wakePipe[1], F_SETFL, O_NONBLOCK);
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
  if (impl_->interactive) {
    if (impl_->installed)
      rl_callback_handler_remove();
    impl_->showPending();
    if (!impl_->historyFile.empty()) {
      write_history(impl_->historyFile.c_str());
      history_truncate_file(impl_->historyFile.c_str(), 1000);
    }
    impl::current = nullptr;
    std::lock_guard<std::mutex> lock(impl_->outputMutex);
    close(impl_->wakePipe[0]);
    close(impl_->wakePipe[1]);
    impl_->wakePipe[0] = impl_->wakePipe[1] = -1;
  }
#endif
}

bool line_reader::interactive() const {
  return impl_->interactive;
}

void line_reader::print(const std::string& text) {
#ifdef PANELHOST_HAVE_READLINE
  if (impl_->interactive) {
    std::lock_guard<std::mutex> lock(impl_->outputMutex);
    impl_->pending += text;
    if (impl_->wakePipe[1] >= 0) {
      const char wake = 1;
      (void)!write(impl_->wakePipe[1], &wake, 1);
    }
    return;
  }
#endif
  std::lock_guard<std::mutex> lock(impl_->outputMutex);
  std::cout << text << std::flush;
}

bool line_reader::read(std::string& line) {
#ifdef PANELHOST_HAVE_READLINE
  if (impl_->interactive) {
    impl& s = *impl_;
    s.showPending();
    s.lineReady = false;
    s.ended = false;
    rl_callback_handler_install(s.prompt.c_str(), &impl::onLine);
    s.installed = true;
    while (!s.lineReady) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(STDIN_FILENO, &ready);
      FD_SET(s.wakePipe[0], &ready);
      const int top = s.wakePipe[0] > STDIN_FILENO ? s.wakePipe[0] : STDIN_FILENO;
      if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      if (FD_ISSET(s.wakePipe[0], &ready)) {
        char drain[64];
        while (::read(s.wakePipe[0], drain, sizeof drain) > 0) {
        }
        s.showPending();
      }
      if (FD_ISSET(STDIN_FILENO, &ready))
        rl_callback_read_char();
    }
    if (s.installed) {
      rl_callback_handler_remove();
      s.installed = false;
    }
    if (!s.lineReady || s.ended)
      return false;
    line = s.line;
    return true;
  }
#endif
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace panelhost
