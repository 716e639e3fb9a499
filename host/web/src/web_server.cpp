#include "panelhost/web_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "panelhost/web_assets.h"
#include "web_state.h"

namespace panelhost {
namespace {

using json = nlohmann::json;

constexpr auto kActionWait = std::chrono::seconds(5);
constexpr auto kHeartbeat = std::chrono::seconds(15);  // finds pages that went away
constexpr std::size_t kServerThreads = 64;             // each open page holds one for its stream

// Told of every change on the module's thread; wakes the hub and never blocks for long.
struct change_signal {
  std::mutex mutex;
  std::condition_variable wake;
  bool dirty = true;
  bool closed = false;
};

// Takes the new state after each change, off the module's thread, and hands it to every
// open event stream. Changes that come faster than that fold into one.
class state_hub {
 public:
  explicit state_hub(web_backend& backend)
      : backend_(backend), signal_(std::make_shared<change_signal>()) {
    std::weak_ptr<change_signal> weak = signal_;
    backend_.onChange([weak] {
      if (auto signal = weak.lock()) {
        std::lock_guard<std::mutex> lock(signal->mutex);
        signal->dirty = true;
        signal->wake.notify_one();
      }
    });
    pump_ = std::thread([this] { pumpLoop(); });
  }

  ~state_hub() { close(); }

  void close() {
    {
      std::lock_guard<std::mutex> lock(signal_->mutex);
      if (signal_->closed)
        return;
      signal_->closed = true;
      signal_->wake.notify_all();
    }
    backend_.forget();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      published_.notify_all();
    }
    if (pump_.joinable())
      pump_.join();
  }

  // The latest state (null once the hub has closed).
  std::shared_ptr<const session_state> latest() {
    std::unique_lock<std::mutex> lock(mutex_);
    published_.wait(lock, [&] { return latest_ || closed_; });
    return closed_ ? nullptr : latest_;
  }

  // Where a page has got to.
  struct page_position {
    std::uint64_t version = 0;
    std::uint64_t commands = 0;
    std::uint64_t warnings = 0;
    std::shared_ptr<const session_state> state;  // the last one it was sent
  };
  // The next state message for a page at `seen`: the whole state when `whole`, else what
  // changed once there is something newer. Empty after `timeout` without a change (time
  // for a heartbeat); nothing once the hub has closed.
  std::optional<std::string> next(page_position& seen, bool whole,
                                  std::chrono::steady_clock::duration timeout) {
    std::shared_ptr<const session_state> state;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      bool newer = published_.wait_for(lock, timeout, [&] {
        return closed_ || (latest_ && (whole || latest_->version > seen.version));
      });
      if (closed_)
        return std::nullopt;
      if (!newer)
        return std::string();
      state = latest_;
    }
    json message =
        whole || !seen.state ? stateJson(*state, true, 0, 0) : stateDeltaJson(*seen.state, *state);
    seen.state = state;
    seen.version = state->version;
    seen.commands = state->commandCount;
    seen.warnings = state->warningCount;
    return message.dump();
  }

 private:
  void pumpLoop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(signal_->mutex);
        signal_->wake.wait(lock, [&] { return signal_->dirty || signal_->closed; });
        if (signal_->closed)
          return;
        signal_->dirty = false;
      }
      std::shared_ptr<const session_state> state = backend_.snapshot();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!latest_ || (state && state->version != latest_->version)) {
        latest_ = std::move(state);
        published_.notify_all();
      }
    }
  }

  web_backend& backend_;
  std::shared_ptr<change_signal> signal_;
  std::thread pump_;

  std::mutex mutex_;
  std::condition_variable published_;
  bool closed_ = false;
  std::shared_ptr<const session_state> latest_;
};

// A request that cannot go to the module: answered 400 with the reason.
struct bad_request {
  std::string message;
};

json parseBody(const httplib::Request& request) {
  // Only a page of this server (or a deliberate client) sends JSON: another web site can
  // post plain forms to a loopback address without asking, but not this content type.
  std::string type = request.get_header_value("Content-Type");
  if (type.rfind("application/json", 0) != 0) {
    throw bad_request{"send the body as application/json, not \"" + type + "\""};
  }
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded())
    throw bad_request{"the body is not JSON"};
  if (!body.is_object())
    throw bad_request{"the body must be a JSON object"};
  return body;
}

std::string stringField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end())
    throw bad_request{std::string("missing \"") + name + "\""};
  if (!it->is_string())
    throw bad_request{std::string("\"") + name + "\" must be a text"};
  return it->get<std::string>();
}

int intField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end())
    throw bad_request{std::string("missing \"") + name + "\""};
  if (!it->is_number_integer()) {
    throw bad_request{std::string("\"") + name + "\" must be a whole number, not " + it->dump()};
  }
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      throw bad_request{std::string("\"") + name + "\" is out of range"};
    }
    return static_cast<int>(it->get<std::uint64_t>());
  }
  std::int64_t value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw bad_request{std::string("\"") + name + "\" is out of range"};
  }
  return static_cast<int>(value);
}

const control_state& findControl(const session_state& state, const std::string& name) {
  if (const control_state* control = state.control(name))
    return *control;
  throw bad_request{"the panel has no control \"" + name + "\""};
}

void answerJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

}  // namespace

struct web_server::impl {
  impl(web_backend& b, web_options o) : backend(b), options(std::move(o)) {}

  web_backend& backend;
  web_options options;
  std::unique_ptr<state_hub> hub;
  httplib::Server server;
  std::thread listener;
  int boundPort = -1;
  bool stopped = false;

  void routes();
  // Runs `action` with the parsed body; a check in it that fails answers 400 before anything
  // reaches the module.
  template <typename Action>
  void post(const char* path, Action action) {
    server.Post(path, [this, action](const httplib::Request& request, httplib::Response& response) {
      try {
        std::shared_ptr<const session_state> state = hub->latest();
        if (!state)
          throw bad_request{"the panel is shutting down"};
        std::future<action_result> done = action(parseBody(request), *state);
        // The module's thread answers quickly; a panel that hangs is reported, not waited on.
        if (done.wait_for(kActionWait) != std::future_status::ready) {
          answerJson(response, 503, {{"error", "the panel did not answer in time"}});
          return;
        }
        action_result result = done.get();
        if (result.ok) {
          answerJson(response, 200, {{"ok", true}});
        } else {
          // Well formed, but the panel will not do it now (e.g. a disabled button).
          answerJson(response, 409, {{"error", result.error}});
        }
      } catch (const bad_request& e) {
        answerJson(response, 400, {{"error", e.message}});
      }
    });
  }
};

// A name that means this machine, so that a page served from a web site whose name
// resolves to 127.0.0.1 (DNS rebinding) does not reach a panel that listens on loopback.
static bool isLoopbackHost(const std::string& hostHeader) {
  std::string name = hostHeader;
  if (!name.empty() && name.front() == '[') {
    name = name.substr(0, name.find(']') + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name.empty();
}

static bool isLoopbackAddress(const std::string& address) {
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

void web_server::impl::routes() {
  if (isLoopbackAddress(options.bindAddress)) {
    server.set_pre_routing_handler([](const httplib::Request& request,
                                      httplib::Response& response) {
      if (isLoopbackHost(request.get_header_value("Host")))
        return httplib::Server::HandlerResponse::Unhandled;
      answerJson(response, 403, {{"error", "this panel answers only to localhost and 127.0.0.1"}});
      return httplib::Server::HandlerResponse::Handled;
    });
  }

  server.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
    std::shared_ptr<const session_state> state = hub->latest();
    if (!state) {
      answerJson(response, 503, {{"error", "the panel is shutting down"}});
      return;
    }
    answerJson(response, 200, stateJson(*state, true, 0, 0));
  });

  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    auto seen = std::make_shared<state_hub::page_position>();
    auto started = std::make_shared<bool>(false);
    state_hub* stateHub = hub.get();
    response.set_chunked_content_provider(
        "text/event-stream", [stateHub, seen, started](std::size_t, httplib::DataSink& sink) {
          // Every stream starts with the whole state, so a page that reconnects is current.
          std::optional<std::string> message = stateHub->next(*seen, !*started, kHeartbeat);
          if (!message)
            return false;  // the server stops
          *started = true;
          std::string frame = message->empty() ? std::string(": heartbeat\n\n")
                                               : "event: state\ndata: " + *message + "\n\n";
          return sink.write(frame.data(), frame.size());
        });
  });

  post("/api/choose", [this](const json& body, const session_state& state) {
    const control_state& control = findControl(state, stringField(body, "control"));
    if (control.kind != "list")
      throw bad_request{"\"" + control.name + "\" is not a list"};
    int value = intField(body, "value");
    // -1 chooses no entry; entry i of the list is index i + 1.
    if (value != -1 && (value < 1 || static_cast<std::size_t>(value) > control.items.size())) {
      throw bad_request{"the list \"" + control.name + "\" has no entry " + std::to_string(value)};
    }
    return backend.choose(control.name, value);
  });

  post("/api/press", [this](const json& body, const session_state& state) {
    const control_state& control = findControl(state, stringField(body, "control"));
    if (control.kind != "button")
      throw bad_request{"\"" + control.name + "\" is not a button"};
    return backend.press(control.name);
  });

  post("/api/route", [this](const json& body, const session_state& state) {
    const router_state* router = shownRouter(state);
    if (body.contains("device")) {
      router = state.router(intField(body, "device"));
      if (!router)
        throw bad_request{"there is no router device " + body["device"].dump()};
    }
    if (!router)
      throw bad_request{"the host has no router"};
    int source = intField(body, "source");
    int dest = intField(body, "dest");
    if (source < 1 || source > router->sources) {
      throw bad_request{"the router has no source " + std::to_string(source)};
    }
    if (dest < 1 || dest > router->destinations) {
      throw bad_request{"the router has no destination " + std::to_string(dest)};
    }
    return backend.route(router->device, source, dest);
  });

  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    const web_asset* asset = findWebAsset(request.path == "/" ? "/index.html" : request.path);
    if (!asset) {
      answerJson(response, 404, {{"error", "no such page: " + request.path}});
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->mimeType);
  });

  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "internal error";
        try {
          if (error)
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        answerJson(response, 500, {{"error", what}});
      });
}

web_server::web_server(web_backend& backend, web_options options)
    : impl_(std::make_unique<impl>(backend, std::move(options))) {}

web_server::~web_server() {
  stop();
}

bool web_server::start(std::string& error) {
  impl& s = *impl_;
  if (s.hub) {
    error = "the web server is already running";
    return false;
  }
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Short keep-alive waits let the server stop promptly.
  s.server.set_keep_alive_timeout(1);
  // Each state message goes out at once, not held back to fill a packet.
  s.server.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second panelhost bind
  // the same port and take half of the requests; a port in use must be an error.
  s.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  s.server.set_payload_max_length(64 * 1024);
  s.hub = std::make_unique<state_hub>(s.backend);
  s.routes();
  if (s.options.port < 0 || s.options.port > 65535) {
    error = "port " + std::to_string(s.options.port) + " is not a TCP port";
  } else if (s.options.port == 0) {
    s.boundPort = s.server.bind_to_any_port(s.options.bindAddress);
  } else if (s.server.bind_to_port(s.options.bindAddress, s.options.port)) {
    s.boundPort = s.options.port;
  }
  if (s.boundPort <= 0) {
    if (error.empty()) {
      error =
          "cannot listen on " + s.options.bindAddress + " port " + std::to_string(s.options.port);
    }
    s.hub->close();
    s.hub.reset();
    s.boundPort = -1;
    return false;
  }
  s.listener = std::thread([&s] { s.server.listen_after_bind(); });
  return true;
}

void web_server::stop() {
  impl& s = *impl_;
  if (!s.hub || s.stopped)
    return;
  s.stopped = true;
  s.hub->close();  // ends every event stream
  s.server.stop();
  if (s.listener.joinable())
    s.listener.join();
}

int web_server::port() const {
  return impl_->boundPort;
}

std::string web_server::url() const {
  const std::string& address = impl_->options.bindAddress;
  // A server bound to every address is reached on this machine through loopback.
  std::string shown = address == "0.0.0.0" ? "127.0.0.1" : address == "::" ? "[::1]" : address;
  if (shown.find(':') != std::string::npos && shown.front() != '[')
    shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(impl_->boundPort) + "/";
}

}  // namespace panelhost
