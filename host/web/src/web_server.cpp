#include "panelhost/web_server.h"

#include <asio.hpp>

#include <memory>
#include <thread>
#include <utility>

#include "http_service.h"
#include "state_hub.h"

// One thread runs every socket: it reads requests as their bytes come, answers from the
// latest state it holds, and writes to the open event streams, and it never waits on a
// client or on the panel. Actions go to a second thread, which calls the panel and waits for
// it with a deadline; a third takes the state after each change. So an open page costs a
// socket and a few buffers, not a thread, and no client can keep another one waiting.

namespace panelhost {

using web::http_service;
using web::state_hub;

struct web_server::impl {
  impl(web_backend& b, web_options o) : backend(b), options(std::move(o)) {}

  web_backend& backend;
  web_options options;
  asio::io_context io{1};
  std::unique_ptr<http_service> service;
  std::unique_ptr<state_hub> hub;
  std::thread loop;
  int boundPort = -1;
  bool stopped = false;
};

web_server::web_server(web_backend& backend, web_options options)
    : impl_(std::make_unique<impl>(backend, std::move(options))) {}

web_server::~web_server() {
  stop();
}

bool web_server::start(std::string& error) {
  impl& s = *impl_;
  if (s.service) {
    error = "the web server is already running";
    return false;
  }
  if (s.options.port < 0 || s.options.port > 65535) {
    error = "port " + std::to_string(s.options.port) + " is not a TCP port";
    return false;
  }
  if (s.options.bindAddress.empty()) {
    error = "no address to listen on (--bind is empty)";
    return false;
  }
  s.service = std::make_unique<http_service>(s.io, s.backend, s.options);
  if (!s.service->open(error, s.boundPort)) {
    s.service.reset();
    s.boundPort = -1;
    return false;
  }
  http_service* service = s.service.get();
  s.hub =
      std::make_unique<state_hub>(s.backend, [service](std::shared_ptr<const session_state> state) {
        service->publish(std::move(state));
      });
  // The loop always has a state to answer from.
  service->latest = s.hub->first();
  service->start();
  s.loop = std::thread([&s] { s.io.run(); });
  return true;
}

void web_server::stop() {
  impl& s = *impl_;
  if (!s.service || s.stopped) {
    return;
  }
  s.stopped = true;
  s.hub->close();
  s.service->actions.stop();
  http_service* service = s.service.get();
  asio::post(s.io, [service] { service->shutdown(); });
  if (s.loop.joinable()) {
    s.loop.join();
  }
}

int web_server::port() const {
  return impl_->boundPort;
}

std::string web_server::url() const {
  const std::string& address = impl_->options.bindAddress;
  // A server bound to every address is reached on this machine through loopback.
  std::string shown = address == "0.0.0.0" ? "127.0.0.1" : address == "::" ? "[::1]" : address;
  if (shown.find(':') != std::string::npos && shown.front() != '[') {
    shown = "[" + shown + "]";
  }
  return "http://" + shown + ":" + std::to_string(impl_->boundPort) + "/";
}

}  // namespace panelhost
