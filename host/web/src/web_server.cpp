#include "panelhost/web_server.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "panelhost/action_body.h"
#include "panelhost/tcp_listen.h"
#include "panelhost/text_rules.h"
#include "panelhost/web_assets.h"
#include "web_state.h"

// One thread runs every socket: it reads requests as their bytes come, answers from the
// latest state it holds, and writes to the open event streams, and it never waits on a
// client or on the panel. Actions go to a second thread, which calls the panel and waits for
// it with a deadline; a third takes the state after each change. So an open page costs a
// socket and a few buffers, not a thread, and no client can keep another one waiting.

namespace panelhost {
namespace {

using json = nlohmann::json;
using asio::ip::tcp;
using steady = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxLingerBytes = 256 * 1024;  // read past after a refusal
constexpr auto kLinger = std::chrono::seconds(2);

// Text the module sent may hold any bytes; the page gets U+FFFD for what is not UTF-8.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Internal Server Error";
  }
}

// Told of every change on the module's thread; wakes the hub and never blocks for long.
struct change_signal {
  std::mutex mutex;
  std::condition_variable wake;
  bool dirty = true;
  bool closed = false;
};

// Takes the new state after each change, off the module's thread, and hands it on. Changes
// that come faster than that fold into one.
class state_hub {
 public:
  using publisher = std::function<void(std::shared_ptr<const session_state>)>;

  state_hub(web_backend& backend, publisher publish)
      : backend_(backend),
        publish_(std::move(publish)),
        signal_(std::make_shared<change_signal>()) {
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
    if (pump_.joinable())
      pump_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    first_.notify_all();
  }

  // The first state (null when the hub closed before it came).
  std::shared_ptr<const session_state> first() {
    std::unique_lock<std::mutex> lock(mutex_);
    first_.wait(lock, [&] { return latest_ || closed_; });
    return latest_;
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
      if (!state)
        continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (latest_ && state->version == latest_->version)
          continue;
        latest_ = state;
        first_.notify_all();
      }
      publish_(std::move(state));
    }
  }

  web_backend& backend_;
  publisher publish_;
  std::shared_ptr<change_signal> signal_;
  std::thread pump_;

  std::mutex mutex_;
  std::condition_variable first_;
  bool closed_ = false;
  std::shared_ptr<const session_state> latest_;
};

// An action on its way to the panel, and where its answer goes.
struct action_job {
  std::function<std::future<action_result>()> start;
  steady::time_point deadline;
  std::function<void(int status, json reply)> answer;
};

// Calls the panel one action at a time, in the order they came, each within its deadline:
// an action that waited past it is answered 503 and never carried out.
class action_queue {
 public:
  explicit action_queue(std::size_t capacity) : capacity_(capacity) {
    worker_ = std::thread([this] { run(); });
  }
  ~action_queue() { stop(); }

  bool push(action_job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || jobs_.size() >= capacity_)
      return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
      wake_.notify_all();
    }
    if (worker_.joinable())
      worker_.join();
  }

 private:
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void run() {
    const json late = {{"error", "the panel did not answer in time"}};
    for (;;) {
      action_job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
          return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (steady::now() >= job.deadline) {
        job.answer(503, late);
        continue;
      }
      try {
        std::future<action_result> done = job.start();
        // In slices, so that stopping the server does not wait for a panel that hangs.
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          if (stopping())
            return;
          if (steady::now() >= job.deadline)
            break;
        }
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          job.answer(503, late);
          continue;
        }
        action_result result = done.get();
        if (!result.taken) {
          // Nothing was carried out: the client may try again.
          job.answer(503, {{"error", detail::clipped(result.error, 200)}});
        } else if (result.ok) {
          job.answer(200, {{"ok", true}});
        } else {
          // Well formed, but the panel will not do it now (e.g. a disabled button).
          job.answer(409, {{"error", result.error}});
        }
      } catch (const std::exception& e) {
        job.answer(500, {{"error", detail::clipped(e.what(), 200)}});
      }
    }
  }

  const std::size_t capacity_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<action_job> jobs_;
  bool stopping_ = false;
};

class http_service;

// One client's connection: a request at a time, or, once it asked for one, an event stream.
// Lives on the loop thread; owned by the service until closed.
class http_connection : public std::enable_shared_from_this<http_connection> {
 public:
  http_connection(http_service& service, tcp::socket socket);

  void start() { beginRequest(); }
  // Call only while holding a reference to it: it leaves the service's hands.
  void close();
  bool isStream() const { return phase_ == phase::streaming; }
  // Whether it waits on its client (for a request, or the rest of one) or is on its way out
  // after a refusal, rather than on the panel or on a write.
  bool idle() const {
    return (phase_ == phase::reading && !writing_) || phase_ == phase::lingering;
  }
  bool lingering() const { return phase_ == phase::lingering; }
  steady::time_point idleSince() const { return idleSince_; }
  // On a stream: sends what changed since the last message, unless a write is under way
  // (then it goes once that is done).
  void pushState();
  void heartbeat();
  void respondJson(int status, const json& body, bool keepAlive);

 private:
  enum class phase { reading, waiting, writing, streaming, lingering, closed };
  enum class timer_use { none, idle, head, body, write, linger };

  void beginRequest();
  void process(http_request_parser::state state);
  void read();
  void onRead(const asio::error_code& error, std::size_t size);
  void arm(std::chrono::steady_clock::duration after, timer_use use);
  void onTimer(const asio::error_code& error);
  void handle();
  void route(const http_request& request, bool keepAlive);
  template <typename Prepare>
  void action(const http_request& request, bool keepAlive, Prepare prepare);
  void startStream();
  void respond(int status, std::shared_ptr<const std::string> body, const char* type,
               const char* cacheControl, bool keepAlive, const char* extraHeaders = "");
  void send(std::shared_ptr<const std::string> text, std::function<void()> then,
            std::shared_ptr<const std::string> body = nullptr);
  void linger();

  http_service& service_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  timer_use timerUse_ = timer_use::none;
  std::string localAddress_;
  http_request_parser parser_;
  std::array<char, kReadChunk> readBuffer_{};
  phase phase_ = phase::reading;
  bool reading_ = false;
  bool writing_ = false;
  bool headTimed_ = false;
  bool bodyTimed_ = false;
  bool continueSent_ = false;
  bool headOnly_ = false;
  bool requestRead_ = false;                      // the request being answered was read to its end
  steady::time_point idleSince_ = steady::now();  // when it began to wait for this request
  std::size_t lingered_ = 0;
  // A stream's place: the state it last sent.
  bool streamStarted_ = false;
  std::uint64_t seenVersion_ = 0;
  std::shared_ptr<const session_state> sent_;  // the state this page was last sent
};

// The acceptor, every connection, and the latest state; all on the loop thread except
// `publish`.
class http_service {
 public:
  http_service(asio::io_context& loop, web_backend& panel, const web_options& given)
      : io(loop),
        backend(panel),
        options(given),
        actions(given.limits.maxPendingActions),
        acceptor_(loop),
        retry_(loop),
        heartbeat_(loop) {}

  asio::io_context& io;
  web_backend& backend;
  const web_options& options;
  action_queue actions;
  std::shared_ptr<const session_state> latest;

  // Binds and listens; false with `error` when it cannot.
  bool open(std::string& error, int& boundPort) {
    asio::error_code ec;
    tcp::resolver resolver(io);
    auto found = resolver.resolve(options.bindAddress, std::to_string(options.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
      error = "cannot find the address " + options.bindAddress;
      return false;
    }
    tcp::endpoint endpoint = found.begin()->endpoint();
    // Not SO_REUSEPORT: a second panelhost on the same port must be an error, not take
    // half of the requests.
    listenOn(acceptor_, endpoint, ec);
    if (ec) {
      error = "cannot listen on " + options.bindAddress + " port " + std::to_string(options.port) +
              ": " + ec.message();
      acceptor_.close(ec);
      return false;
    }
    boundPort = acceptor_.local_endpoint(ec).port();
    return true;
  }

  void start() {
    accept();
    beat();
  }

  // The first request on a new loop; everything ends, streams included.
  void shutdown() {
    asio::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    heartbeat_.cancel();
    std::vector<std::shared_ptr<http_connection>> all(connections_.begin(), connections_.end());
    for (const auto& c : all)
      c->close();
  }

  // From the hub's thread: the newest state reaches the loop once, however many came.
  void publish(std::shared_ptr<const session_state> state) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_ = std::move(state);
    if (posted_)
      return;
    posted_ = true;
    asio::post(io, [this] {
      std::shared_ptr<const session_state> newest;
      {
        std::lock_guard<std::mutex> taking(pendingMutex_);
        newest = std::move(pending_);
        posted_ = false;
      }
      if (!newest || (latest && latest->version == newest->version))
        return;
      latest = std::move(newest);
      frames_.clear();
      stateBody_.reset();
      std::vector<std::shared_ptr<http_connection>> open(streams_.begin(), streams_.end());
      for (const auto& c : open)
        c->pushState();
    });
  }

  // The state message for a page that was last sent `before` (the whole state when null):
  // what changed since, as an event frame; pages at one place share it. Null when it cannot
  // be made.
  std::shared_ptr<const std::string> frame(const session_state* before) {
    const bool whole = before == nullptr;
    auto key = std::make_tuple(whole, whole ? std::uint64_t{0} : before->version, std::uint64_t{0});
    auto found = frames_.find(key);
    if (found != frames_.end())
      return found->second;
    try {
      auto text = std::make_shared<const std::string>(
          "event: state\ndata: " +
          dumped(whole ? stateJson(*latest, true, 0, 0) : stateDeltaJson(*before, *latest)) +
          "\n\n");
      frames_.emplace(key, text);
      return text;
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // The whole state as JSON, one copy for every client that asks for it.
  std::shared_ptr<const std::string> stateBody() {
    if (!stateBody_)
      stateBody_ = std::make_shared<const std::string>(dumped(stateJson(*latest, true, 0, 0)));
    return stateBody_;
  }

  // A file of the page, copied once for every client.
  std::shared_ptr<const std::string> assetBody(const web_asset& asset) {
    std::shared_ptr<const std::string>& body = assets_[&asset];
    if (!body)
      body = std::make_shared<const std::string>(reinterpret_cast<const char*>(asset.data),
                                                 asset.size);
    return body;
  }

  std::size_t streamCount() const { return streams_.size(); }
  void becameStream(const std::shared_ptr<http_connection>& c) { streams_.insert(c); }
  void closed(const std::shared_ptr<http_connection>& c) {
    streams_.erase(c);
    connections_.erase(c);
  }

 private:
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (!acceptor_.is_open())
        return;
      if (ec) {
        // Out of descriptors, say: try again shortly instead of spinning.
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](const asio::error_code& e) {
          if (!e)
            accept();
        });
        return;
      }
      if (connections_.size() >= options.limits.maxConnections)
        evictIdle();
      if (connections_.size() >= options.limits.maxConnections) {
        refuse(socket);
      } else {
        auto c = std::make_shared<http_connection>(*this, std::move(socket));
        connections_.insert(c);
        c->start();
      }
      accept();
    });
  }

  // Makes room for a new client, so that peers holding every place while sending nothing of
  // use cannot lock the others out: one on its way out after a refusal first, else the one
  // that has waited longest for its request.
  void evictIdle() {
    std::shared_ptr<http_connection> victim;
    for (const auto& c : connections_) {
      if (!c->idle())
        continue;
      if (!victim || (c->lingering() && !victim->lingering()) ||
          (c->lingering() == victim->lingering() && c->idleSince() < victim->idleSince()))
        victim = c;
    }
    if (victim)
      victim->close();
  }

  // A connection beyond the limit hears why, without waiting for its request.
  static void refuse(tcp::socket& socket) {
    static const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 44\r\nConnection: close\r\n\r\n"
        "{\"error\":\"too many connections; try again\"}\n";
    asio::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(busy), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void beat() {
    heartbeat_.expires_after(options.limits.heartbeat);
    heartbeat_.async_wait([this](const asio::error_code& ec) {
      if (ec)
        return;
      std::vector<std::shared_ptr<http_connection>> open(streams_.begin(), streams_.end());
      for (const auto& c : open)
        c->heartbeat();
      beat();
    });
  }

  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  asio::steady_timer heartbeat_;
  std::set<std::shared_ptr<http_connection>> connections_;
  std::set<std::shared_ptr<http_connection>> streams_;
  std::map<std::tuple<bool, std::uint64_t, std::uint64_t>, std::shared_ptr<const std::string>>
      frames_;                                    // of `latest`
  std::shared_ptr<const std::string> stateBody_;  // of `latest`
  std::map<const web_asset*, std::shared_ptr<const std::string>> assets_;

  std::mutex pendingMutex_;
  std::shared_ptr<const session_state> pending_;
  bool posted_ = false;
};

http_connection::http_connection(http_service& service, tcp::socket socket)
    : service_(service),
      socket_(std::move(socket)),
      timer_(service.io),
      parser_(service.options.limits.request) {
  asio::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);  // each state message goes out at once
  asio::ip::address local = socket_.local_endpoint(ec).address();
  if (local.is_v6() && local.to_v6().is_v4_mapped())
    local = asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
  localAddress_ = ec ? std::string() : local.to_string();
}

void http_connection::close() {
  if (phase_ == phase::closed)
    return;
  phase_ = phase::closed;
  asio::error_code ec;
  timer_.cancel();
  socket_.close(ec);
  service_.closed(shared_from_this());
}

void http_connection::beginRequest() {
  phase_ = phase::reading;
  headTimed_ = bodyTimed_ = continueSent_ = requestRead_ = false;
  idleSince_ = steady::now();
  process(parser_.next());
}

void http_connection::process(http_request_parser::state state) {
  const web_limits& limits = service_.options.limits;
  if (state == http_request_parser::state::failed) {
    respondJson(parser_.errorStatus(), {{"error", parser_.errorMessage()}}, false);
    return;
  }
  if (state == http_request_parser::state::done) {
    timerUse_ = timer_use::none;
    timer_.cancel();
    requestRead_ = true;
    handle();
    return;
  }
  // Blank lines start a request too: else a peer sending one now and then keeps its place
  // for ever.
  if (!parser_.started()) {
    arm(limits.idleTimeout, timer_use::idle);
  } else if (!parser_.headComplete()) {
    if (!headTimed_)
      arm(limits.headDeadline, timer_use::head);
    headTimed_ = true;
  } else if (!bodyTimed_) {
    arm(limits.bodyDeadline, timer_use::body);
    bodyTimed_ = true;
    if (parser_.expectsContinue() && !continueSent_) {
      continueSent_ = true;
      // Outside send(): the body's deadline keeps running meanwhile.
      static const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      writing_ = true;
      asio::async_write(socket_, asio::buffer(go),
                        [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (self->phase_ != phase::reading)
                            return;
                          if (ec)
                            self->close();
                          else
                            self->read();
                        });
      return;
    }
  }
  read();
}

void http_connection::read() {
  if (reading_ || phase_ == phase::closed)
    return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->onRead(ec, n);
                          });
}

void http_connection::onRead(const asio::error_code& error, std::size_t size) {
  reading_ = false;
  if (phase_ == phase::closed)
    return;
  if (error) {
    close();
    return;
  }
  switch (phase_) {
    case phase::reading:
      process(parser_.feed(readBuffer_.data(), size));
      return;
    case phase::streaming:
      read();  // nothing is expected; the read notices a page that went away
      return;
    case phase::lingering:
      lingered_ += size;
      if (lingered_ > kMaxLingerBytes)
        close();
      else
        read();
      return;
    default:
      return;  // an answer is on its way; what follows is read after it
  }
}

void http_connection::arm(std::chrono::steady_clock::duration after, timer_use use) {
  timerUse_ = use;
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) { self->onTimer(ec); });
}

void http_connection::onTimer(const asio::error_code& error) {
  // A wait that was replaced by a later one, or cancelled, is not this one's.
  if (error || phase_ == phase::closed || timer_.expiry() > steady::now())
    return;
  switch (timerUse_) {
    case timer_use::head:
      respondJson(408, {{"error", "the request's headers took too long"}}, false);
      return;
    case timer_use::body:
      respondJson(408, {{"error", "the request's body took too long"}}, false);
      return;
    case timer_use::idle:
    case timer_use::write:
    case timer_use::linger:
      close();
      return;
    case timer_use::none:
      return;
  }
}

void http_connection::handle() {
  const http_request& request = parser_.request();
  const bool keepAlive = request.keepAlive();
  headOnly_ = request.method == "HEAD";
  try {
    route(request, keepAlive);
  } catch (const bad_request& e) {
    respondJson(400, {{"error", e.message}}, keepAlive);
  } catch (const std::exception& e) {
    respondJson(500, {{"error", detail::clipped(e.what(), 200)}}, false);
  }
}

const control_state& findControl(const session_state& state, const std::string& name) {
  if (const control_state* control = state.control(name))
    return *control;
  throw bad_request{"the panel has no control \"" + detail::clipped(name) + "\""};
}

void http_connection::route(const http_request& request, bool keepAlive) {
  const web_options& options = service_.options;
  // The Host names this server, so that a page of a web site whose name resolves to this
  // address (DNS rebinding) does not reach the panel.
  std::string host;
  if (request.count("host") != 1)
    throw bad_request{"a request needs exactly one Host header"};
  if (!splitHostHeader(*request.header("host"), host)) {
    throw bad_request{"the Host header \"" + detail::clipped(*request.header("host")) +
                      "\" is not a name or address with an optional port"};
  }
  if (!hostAllowed(host, localAddress_, options.hostNames)) {
    respondJson(403, {{"error", "this panel does not answer to \"" + detail::clipped(host) + "\""}},
                keepAlive);
    return;
  }
  // A browser names the page a request comes from; only the panel's own page may act on it
  // (clients that are not browsers send none).
  if (request.count("origin") > 0 &&
      (request.count("origin") != 1 ||
       !sameOrigin(*request.header("origin"), *request.header("host")))) {
    respondJson(
        403,
        {{"error", "requests from the page \"" + detail::clipped(*request.header("origin")) +
                       "\" are refused: open the panel's own page"}},
        keepAlive);
    return;
  }

  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  auto wrongMethod = [&](const char* allowed) {
    respond(405,
            std::make_shared<const std::string>(dumped({{"error", std::string("use ") + allowed}})),
            "application/json", "no-store", keepAlive,
            std::string(allowed) == "POST" ? "Allow: POST\r\n" : "Allow: GET, HEAD\r\n");
  };

  if (path == "/api/choose" || path == "/api/press" || path == "/api/route") {
    if (!post)
      return wrongMethod("POST");
    web_backend& backend = service_.backend;
    if (path == "/api/choose") {
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        const control_state& control = findControl(state, stringField(body, "control"));
        if (control.kind != "list")
          throw bad_request{"\"" + detail::clipped(control.name) + "\" is not a list"};
        int value = intField(body, "value");
        // -1 chooses no entry; entry i of the list is index i + 1.
        if (value != -1 && (value < 1 || static_cast<std::size_t>(value) > control.items.size())) {
          throw bad_request{"the list \"" + detail::clipped(control.name) + "\" has no entry " +
                            std::to_string(value)};
        }
        std::string name = control.name;
        return [&backend, name, value] { return backend.choose(name, value); };
      });
    } else if (path == "/api/press") {
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        const control_state& control = findControl(state, stringField(body, "control"));
        if (control.kind != "button")
          throw bad_request{"\"" + detail::clipped(control.name) + "\" is not a button"};
        std::string name = control.name;
        return [&backend, name] { return backend.press(name); };
      });
    } else {
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        const router_state* router = shownRouter(state);
        if (body.contains("device")) {
          int device = intField(body, "device");
          router = state.router(device);
          if (!router)
            throw bad_request{"there is no router device " + std::to_string(device)};
        }
        if (!router)
          throw bad_request{"the host has no router"};
        int source = intField(body, "source");
        int dest = intField(body, "dest");
        if (source < 1 || source > router->sources)
          throw bad_request{"the router has no source " + std::to_string(source)};
        if (dest < 1 || dest > router->destinations)
          throw bad_request{"the router has no destination " + std::to_string(dest)};
        int device = router->device;
        return [&backend, device, source, dest] { return backend.route(device, source, dest); };
      });
    }
    return;
  }
  if (!get)
    return wrongMethod("GET");
  if (path == "/api/events") {
    if (service_.streamCount() >= options.limits.maxStreams) {
      respondJson(
          503,
          {{"error", "too many open pages (at most " + std::to_string(options.limits.maxStreams) +
                         "): close one and reload"}},
          false);
      return;
    }
    startStream();
    return;
  }
  if (path == "/api/state") {
    respond(200, service_.stateBody(), "application/json", "no-store", keepAlive);
    return;
  }
  const web_asset* asset = findWebAsset(path == "/" ? "/index.html" : path);
  if (!asset) {
    respondJson(404, {{"error", "no such page: " + detail::clipped(path)}}, keepAlive);
    return;
  }
  respond(200, service_.assetBody(*asset), asset->mimeType, "no-cache", keepAlive);
}

template <typename Prepare>
void http_connection::action(const http_request& request, bool keepAlive, Prepare prepare) {
  const std::string* type = request.header("content-type");
  json body = parseActionBody(type ? *type : std::string(), request.body);
  // Checked against the state the page sees; nothing reaches the panel when it fails.
  action_job job;
  job.start = prepare(body, *service_.latest);
  job.deadline = steady::now() + service_.options.limits.actionWait;
  std::weak_ptr<http_connection> weak = shared_from_this();
  asio::io_context& io = service_.io;
  job.answer = [weak, &io, keepAlive](int status, json reply) {
    asio::post(io, [weak, status, reply = std::move(reply), keepAlive] {
      if (auto self = weak.lock())
        self->respondJson(status, reply, keepAlive);
    });
  };
  phase_ = phase::waiting;
  if (!service_.actions.push(std::move(job)))
    respondJson(503, {{"error", "the panel is busy: try again"}}, keepAlive);
}

void http_connection::startStream() {
  phase_ = phase::streaming;
  service_.becameStream(shared_from_this());
  read();
  pushState();
}

void http_connection::pushState() {
  if (phase_ != phase::streaming || writing_)
    return;
  const std::shared_ptr<const session_state>& latest = service_.latest;
  if (streamStarted_ && latest->version == seenVersion_)
    return;
  // Every stream starts with the whole state, so a page that reconnects is current.
  std::shared_ptr<const std::string> frame = service_.frame(streamStarted_ ? sent_.get() : nullptr);
  if (!frame) {
    close();
    return;
  }
  seenVersion_ = latest->version;
  sent_ = latest;
  if (!streamStarted_) {
    streamStarted_ = true;
    frame = std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n" +
        *frame);
  }
  send(frame, [this] { pushState(); });
}

void http_connection::heartbeat() {
  static const auto beat = std::make_shared<const std::string>(": heartbeat\n\n");
  if (phase_ == phase::streaming && streamStarted_ && !writing_)
    send(beat, [] {});
}

void http_connection::respondJson(int status, const json& body, bool keepAlive) {
  respond(status, std::make_shared<const std::string>(dumped(body)), "application/json", "no-store",
          keepAlive);
}

void http_connection::respond(int status, std::shared_ptr<const std::string> body, const char* type,
                              const char* cacheControl, bool keepAlive, const char* extraHeaders) {
  if (phase_ == phase::closed || phase_ == phase::lingering || phase_ == phase::writing)
    return;
  if (writing_) {
    close();  // a deadline passed while "100 Continue" was still going out
    return;
  }
  phase_ = phase::writing;
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
      "\r\nContent-Length: " + std::to_string(body->size()) + "\r\nCache-Control: " + cacheControl +
      "\r\nX-Content-Type-Options: nosniff\r\n" + extraHeaders +
      (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
  if (headOnly_)
    body.reset();
  headOnly_ = false;
  send(
      std::make_shared<const std::string>(std::move(text)),
      [this, keepAlive] {
        asio::error_code ec;
        if (keepAlive)
          beginRequest();
        else if (!requestRead_ || parser_.pending() || socket_.available(ec) > 0)
          linger();
        else
          close();  // nothing left to read: its place is free at once
      },
      std::move(body));
}

void http_connection::send(std::shared_ptr<const std::string> text, std::function<void()> then,
                           std::shared_ptr<const std::string> body) {
  writing_ = true;
  arm(service_.options.limits.writeDeadline, timer_use::write);
  // A body is shared with every client it goes to (the state, the page's files), so what a
  // connection holds of its answer is its head.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(*text),
                                            body ? asio::buffer(*body) : asio::const_buffer()};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), text, body, then = std::move(then)](
                        const asio::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (self->phase_ == phase::closed)
                        return;
                      if (ec) {
                        self->close();
                        return;
                      }
                      self->timerUse_ = timer_use::none;
                      self->timer_.cancel();
                      then();
                    });
}

// After a refusal the connection closes, but first reads past what the client is still
// sending, so that its end does not reset the connection before it has read the answer.
void http_connection::linger() {
  phase_ = phase::lingering;
  asio::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  lingered_ = 0;
  arm(kLinger, timer_use::linger);
  read();
}

}  // namespace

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
  if (!s.service || s.stopped)
    return;
  s.stopped = true;
  s.hub->close();
  s.service->actions.stop();
  http_service* service = s.service.get();
  asio::post(s.io, [service] { service->shutdown(); });
  if (s.loop.joinable())
    s.loop.join();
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
