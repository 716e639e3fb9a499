// A live session on the built-in router and a network thread, for the router link tests.
#pragma once

#include <asio.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "panelhost/host_session.h"
#include "panelhost/live_session.h"

namespace panelhost::testing {

struct net_thread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread{[this]() { io.run(); }};
  ~net_thread() {
    guard.reset();
    io.stop();
    thread.join();
  }
  // Runs `work` on the network thread and waits for it.
  void run(const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(io, [&]() {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
};

// Keeps a thread (the module's or the network's) busy until released.
class gate {
 public:
  std::function<void()> hold() {
    return [opened = opened_]() { opened.wait(); };
  }
  void release() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
};

inline std::unique_ptr<live_session> startSession(const std::string& config = {}) {
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  options.configPath = config;
  std::string error;
  auto session = live_session::start(options, error);
  if (!session) {
    throw std::runtime_error(error);
  }
  return session;
}

// Runs `work` on the module thread and waits until its state is published.
inline void onModule(live_session& session, std::function<void(host_session&)> work) {
  std::promise<void> done;
  session.post(std::move(work), [&done]() { done.set_value(); });
  done.get_future().wait();
}

// Waits until everything posted to the session before has been carried out.
inline void settle(live_session& session) {
  onModule(session, [](host_session&) {});
}

}  // namespace panelhost::testing
