#include "http_service.h"

#include <exception>
#include <utility>
#include <vector>

#include "panelhost/network_error_text.h"
#include "panelhost/tcp_listen.h"
#include "web_state.h"

namespace panelhost::web {

http_service::http_service(asio::io_context& loop, web_backend& panel, const web_options& given)
    : io(loop),
      backend(panel),
      options(given),
      actions(given.limits.maxPendingActions),
      acceptor_(loop),
      retry_(loop),
      heartbeat_(loop) {}

bool http_service::open(std::string& error, int& boundPort) {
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
            ": " + networkErrorText(ec);
    acceptor_.close(ec);
    return false;
  }
  boundPort = acceptor_.local_endpoint(ec).port();
  return true;
}

void http_service::start() {
  {
    std::lock_guard<std::mutex> lock(pingReturn_->mutex);
    pingReturn_->service = this;
  }
  accept();
  beat();
}

void http_service::shutdown() {
  shutDown_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
  heartbeat_.cancel();
  {
    std::lock_guard<std::mutex> lock(pingReturn_->mutex);
    pingReturn_->service = nullptr;
  }
  std::vector<std::shared_ptr<http_connection>> all(connections_.begin(), connections_.end());
  for (const auto& c : all) {
    c->close();
  }
}

void http_service::publish(std::shared_ptr<const session_state> state) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_ = std::move(state);
  // A hand-over is already on its way and will take this state: if versions 5, 6 and 7 arrive
  // before it runs, only 7 reaches the loop.
  if (posted_) {
    return;
  }
  posted_ = true;
  asio::post(io, [this] {
    std::shared_ptr<const session_state> newest;
    {
      std::lock_guard<std::mutex> taking(pendingMutex_);
      newest = std::move(pending_);
      // Cleared under the same lock as the take, so a state that comes later posts anew and is not
      // left behind.
      posted_ = false;
    }
    if (!newest || (latest && latest->version == newest->version)) {
      return;
    }
    latest = std::move(newest);
    // The keys name the version a page had, not the one it moves to, so texts made for the old
    // `latest` must go.
    frames_.clear();
    stateBody_.reset();
    std::vector<std::shared_ptr<http_connection>> open(streams_.begin(), streams_.end());
    for (const auto& c : open) {
      c->pushState();
    }
  });
}

std::shared_ptr<const std::string> http_service::frame(const session_state* before) {
  const bool whole = before == nullptr;
  // The flag keeps a whole state apart from the changes since version 0, which would otherwise
  // share its key.
  auto key = std::make_tuple(whole, whole ? std::uint64_t{0} : before->version, std::uint64_t{0});
  auto found = frames_.find(key);
  if (found != frames_.end()) {
    return found->second;
  }
  try {
    auto text = std::make_shared<const std::string>(
        "event: state\ndata: " +
        dumped(whole ? stateJson(*latest, true, 0, 0) : stateDeltaJson(*before, *latest)) + "\n\n");
    frames_.emplace(key, text);
    return text;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<const std::string> http_service::stateBody() {
  if (!stateBody_) {
    stateBody_ = std::make_shared<const std::string>(dumped(stateJson(*latest, true, 0, 0)));
  }
  return stateBody_;
}

std::shared_ptr<const std::string> http_service::assetBody(const web_asset& asset) {
  // Keyed by the asset's address, so an asset must stay in place for as long as the service may be
  // asked for it.
  std::shared_ptr<const std::string>& body = assets_[&asset];
  if (!body) {
    body =
        std::make_shared<const std::string>(reinterpret_cast<const char*>(asset.data), asset.size);
  }
  return body;
}

void http_service::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (!acceptor_.is_open()) {
      return;
    }
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](const asio::error_code& e) {
        if (!e && !shutDown_) {
          accept();
        }
      });
      return;
    }
    if (connections_.size() >= options.limits.maxConnections) {
      evictIdle();
    }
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

// Lingering ranks before waiting time: with A idle since 10, B lingering since 12 and C lingering
// since 11, C is closed, although A has waited longest. When no connection is idle, none is
// closed.
void http_service::evictIdle() {
  std::shared_ptr<http_connection> victim;
  for (const auto& c : connections_) {
    if (!c->idle()) {
      continue;
    }
    if (!victim || (c->lingering() && !victim->lingering()) ||
        (c->lingering() == victim->lingering() && c->idleSince() < victim->idleSince())) {
      victim = c;
    }
  }
  if (victim) {
    victim->close();
  }
}

void http_service::refuse(tcp::socket& socket) {
  // The length is counted by hand: 10 characters before the message, 31 in it, 2 after it and the
  // newline make 44. A changed text needs a new count.
  static const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Content-Length: 44\r\nConnection: close\r\n\r\n"
      "{\"error\":\"too many connections; try again\"}\n";
  asio::error_code ec;
  // A client that does not read must not hold up the loop, so the answer is tried once and errors
  // are ignored.
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(busy), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

std::uint64_t http_service::newBeat(steady::time_point answered) {
  const steady::time_point now = steady::now();
  // Beats older than an action may name are refused anyway; the bound on their number only
  // guards a heartbeat set absurdly fast, since beats come at a bounded rate.
  constexpr std::size_t kKeptBeats = 256;
  while (!beatTimes_.empty() && (now - beatTimes_.front().second > options.limits.beatAge ||
                                 beatTimes_.size() >= kKeptBeats)) {
    beatTimes_.pop_front();
  }
  beatTimes_.emplace_back(++beats_, answered);
  return beats_;
}

std::uint64_t http_service::streamBeat() {
  // A stream that opens is given the latest beat while that is young, so that however fast
  // clients open streams, beats come at most a few times per beat age and never push out
  // one that a page may still name; the page still has most of the age to act in.
  if (!beatTimes_.empty() &&
      steady::now() - beatTimes_.back().second <= options.limits.beatAge / 8) {
    return beatTimes_.back().first;
  }
  ping();
  return 0;
}

std::shared_ptr<const std::string> http_service::beatFrame(std::uint64_t number) {
  return std::make_shared<const std::string>("event: beat\ndata: " + std::to_string(number) +
                                             "\n\n");
}

// Beat numbers are consecutive, so the distance from the oldest kept one is the index. After 300
// beats the deque holds 45 to 300: beat 50 is at index 5, while 44 and 301 give none.
std::optional<steady::time_point> http_service::beatSent(std::uint64_t number) const {
  if (beatTimes_.empty() || number < beatTimes_.front().first || number > beats_) {
    return std::nullopt;
  }
  // Within the deque's size, so it fits its size type.
  return beatTimes_[static_cast<std::size_t>(number - beatTimes_.front().first)].second;
}

void http_service::beat() {
  heartbeat_.expires_after(options.limits.heartbeat);
  heartbeat_.async_wait([this](const asio::error_code& ec) {
    // A beat that fell due just before shutdown may still come here with no error.
    if (ec || shutDown_) {
      return;
    }
    ping();
    beat();
  });
}

void http_service::ping() {
  if (pinging_) {
    // The module thread has not answered the last one: no beat until it does.
    return;
  }
  pinging_ = true;
  std::weak_ptr<ping_return> weak = pingReturn_;
  backend.ping([weak] {
    const steady::time_point answered = steady::now();
    auto back = weak.lock();
    if (!back) {
      return;
    }
    std::lock_guard<std::mutex> lock(back->mutex);
    if (back->service == nullptr) {
      return;
    }
    http_service* self = back->service;
    asio::post(self->io, [weak, answered] {
      auto again = weak.lock();
      http_service* service = nullptr;
      if (again) {
        std::lock_guard<std::mutex> held(again->mutex);
        service = again->service;
      }
      if (service == nullptr) {
        return;
      }
      service->pinging_ = false;
      std::shared_ptr<const std::string> frame = beatFrame(service->newBeat(answered));
      std::vector<std::shared_ptr<http_connection>> open(service->streams_.begin(),
                                                         service->streams_.end());
      for (const auto& c : open) {
        c->heartbeat(frame);
      }
    });
  });
}

}  // namespace panelhost::web
