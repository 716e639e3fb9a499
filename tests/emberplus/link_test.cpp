// The Ember+ link under hostile peers, on loopback: the provider against consumers that
// flood, stall, trickle or never answer, the consumer against providers that lie about their
// matrix, send names that would break a command text or never stop growing their tree, and a
// connection's send queue under a peer that reads.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "consumer.h"
#include "emberplus/glow.h"
#include "emberplus/s101.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "provider.h"

namespace panelhost::emberlink {
namespace {

namespace glow = emberplus::glow;
namespace s101 = emberplus::s101;
using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

// The few socket calls the wire makes, the same on Winsock and POSIX.
#ifdef _WIN32
using native_socket = SOCKET;
const native_socket kNoSocket = INVALID_SOCKET;
void closeSocket(native_socket s) {
  ::closesocket(s);
}
int pollSocket(pollfd* p, int timeoutMs) {
  return ::WSAPoll(p, 1, timeoutMs);
}
// Winsock raises no signal on a write to a closed connection, so there is no flag to pass.
constexpr int kSendFlags = 0;
using io_length = int;
using option_length = int;
#else
using native_socket = int;
const native_socket kNoSocket = -1;
void closeSocket(native_socket s) {
  ::close(s);
}
int pollSocket(pollfd* p, int timeoutMs) {
  return ::poll(p, 1, timeoutMs);
}
// Several tests keep writing until the other side drops them. Without this flag such a write
// raises SIGPIPE and ends the whole test process; with it, send() returns an error that
// wire::send() turns into false.
constexpr int kSendFlags = MSG_NOSIGNAL;
using io_length = std::size_t;
using option_length = socklen_t;
#endif

// One end of a loopback TCP connection driven by hand, every wait bounded.
class wire {
 public:
  // Closes `fd` at the end when it `owns` it.
  explicit wire(native_socket fd, bool owns = true) : fd_(fd), owns_(owns) {}
  // A wire built with `owns` false leaves the descriptor alone, as fake_provider needs: there an
  // asio socket closes it, and a second close could hit a descriptor reused in the meantime.
  ~wire() {
    if (owns_ && fd_ != kNoSocket) {
      closeSocket(fd_);
    }
  }
  // A copy would close the same descriptor a second time, so wires are handed around by
  // unique_ptr.
  wire(const wire&) = delete;
  wire& operator=(const wire&) = delete;

  // `receiveBuffer` > 0 keeps the kernel from absorbing much of what the other side sends.
  static std::unique_ptr<wire> connectTo(std::uint16_t port, int receiveBuffer = 0) {
    const native_socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The size is set before connect() because TCP settles its window scaling in the handshake. A
    // small buffer makes unread data pile up on the sender's side, where the tests want it.
    if (receiveBuffer > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closeSocket(fd);
      return nullptr;
    }
    return std::make_unique<wire>(fd);
  }

  // False when the other side closed or the write would block for long.
  bool send(const bytes& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      pollfd p{fd_, POLLOUT, 0};
      if (pollSocket(&p, 2000) <= 0) {
        return false;
      }
      const int n = static_cast<int>(::send(fd_, reinterpret_cast<const char*>(data.data() + at),
                                            static_cast<io_length>(data.size() - at), kSendFlags));
      if (n <= 0) {
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const glow::root& message) { return send(s101::encodeMessage(glow::encode(message))); }
  // Sends `chunk` over and over for `during`, as far as the socket takes it: the bytes sent.
  std::size_t sendFor(const bytes& chunk, std::chrono::milliseconds during) {
    std::size_t sent = 0;
    const auto end = clock_type::now() + during;
    while (clock_type::now() < end) {
      pollfd p{fd_, POLLOUT, 0};
      if (pollSocket(&p, 10) <= 0) {
        continue;
      }
      const int n = static_cast<int>(::send(fd_, reinterpret_cast<const char*>(chunk.data()),
                                            static_cast<io_length>(chunk.size()), kSendFlags));
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // Reads until `done` says so, the peer closes or `limit` passes; keep-alive requests are
  // answered when `answer`. False when `done` never said so.
  bool readUntil(const std::function<bool(const s101::event&)>& done,
                 std::chrono::milliseconds limit = 3000ms, bool answer = true) {
    const auto end = clock_type::now() + limit;
    bool finished = false;
    // What an earlier read decoded after its end comes first.
    while (!finished && !pending_.empty()) {
      const s101::event e = std::move(pending_.front());
      pending_.pop_front();
      finished = done(e);
    }
    while (!finished && clock_type::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      if (pollSocket(&p, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) {
        continue;
      }
      std::uint8_t buffer[16384];
      const int n = static_cast<int>(
          ::recv(fd_, reinterpret_cast<char*>(buffer), static_cast<io_length>(sizeof buffer), 0));
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      decoder_.feed(buffer, static_cast<std::size_t>(n), [&](s101::event& e) {
        if (e.what == s101::event::kind::keep_alive_request && answer) {
          send(s101::keepAliveResponse());
        }
        if (finished) {
          pending_.push_back(std::move(e));  // read in the same piece: kept for the next read
          return;
        }
        finished = done(e);
      });
    }
    return finished;
  }
  // The next Glow message, within `limit`.
  std::optional<glow::root> next(std::chrono::milliseconds limit = 3000ms) {
    std::optional<glow::root> out;
    readUntil(
        [&](const s101::event& e) {
          if (e.what != s101::event::kind::message) {
            return false;
          }
          glow::decode_result r = glow::decode(e.payload.data(), e.payload.size());
          if (r.ok) {
            out = std::move(r.root);
          }
          return true;
        },
        limit);
    return out;
  }
  // True once the other side has closed the connection, within `limit`.
  bool closedWithin(std::chrono::milliseconds limit, bool answer = true) {
    readUntil([](const s101::event&) { return false; }, limit, answer);
    return closed_;
  }
  bool closed() const { return closed_; }

 private:
  native_socket fd_;
  bool owns_;
  bool closed_ = false;
  s101::decoder decoder_;
  std::deque<s101::event> pending_;
};

// A live session on the simulated router with its network thread.
class LinkTest : public ::testing::Test {
 protected:
  // The session comes first and the network thread last, so nothing runs on the thread before the
  // session exists. The ASSERT leaves SetUp() before the thread starts when the session fails,
  // which is why TearDown() has to check what is there.
  void SetUp() override {
    panel_options options;
    options.modulePath = VUR_MODULE_PATH;
    std::string error;
    session = live_session::start(options, error);
    ASSERT_TRUE(session) << error;
    network = std::thread([this]() { io.run(); });
  }
  // The order matters: the provider is stopped while the network thread still runs, then the guard
  // and io.stop() let run() return, then the thread is joined. Destroying a std::thread that is
  // still joinable would terminate the process.
  void TearDown() override {
    if (served) {
      served->stop();
    }
    guard.reset();
    io.stop();
    if (network.joinable()) {
      network.join();
    }
  }

  // Port 0 lets the system pick a free port, so test runs side by side do not collide. Callers
  // connect to the port returned here.
  std::uint16_t serve(provider_limits bounds) {
    served = std::make_shared<provider>(io, *session, bounds);
    std::string error;
    EXPECT_TRUE(served->listen("127.0.0.1", 0, error)) << error;
    return served->port();
  }
  // Limits short enough for a test: the keep-alive waits of 100 ms and 200 ms add up to 300 ms,
  // well within the 2 s the tests allow for a drop, and 256 KiB of queued answers is soon reached
  // by a flood.
  static provider_limits quick() {
    provider_limits b;
    b.link.keepAliveAfter = 100ms;
    b.link.answerTime = 200ms;
    b.link.maxQueuedBytes = 256 * 1024;
    return b;
  }

  std::size_t warnings(const std::string& part) const {
    // Counts warnings, not occurrences: a text that holds `part` twice adds one. Warnings stay in
    // the session while a test runs, so rows that share a text have to compare with an earlier
    // count.
    std::size_t n = 0;
    for (const host_warning& w : session->snapshot()->warnings) {
      n += w.text.find(part) != std::string::npos ? 1u : 0u;
    }
    return n;
  }
  static std::string allWarnings(const session_state& s) {
    std::string out;
    for (const host_warning& w : s.warnings) {
      out += w.text + "\n";
    }
    return out;
  }
  // Waits (bounded) until `what` holds of the session's state.
  bool eventually(const std::function<bool(const session_state&)>& what,
                  std::chrono::milliseconds limit = 3000ms) {
    // Each round takes a fresh snapshot, since the one before it does not change. The 10 ms sleep
    // keeps the poll from starving the threads it waits for.
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
      if (what(*session->snapshot())) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline. It also makes a limit of 0 ms useful: the loop body is
    // skipped and the condition is checked exactly once, as the calls of warned() with 0 ms rely
    // on.
    return what(*session->snapshot());
  }
  bool warned(const std::string& part, std::chrono::milliseconds limit = 3000ms) {
    return eventually(
        [&](const session_state& s) { return allWarnings(s).find(part) != std::string::npos; },
        limit);
  }

  std::unique_ptr<live_session> session;
  asio::io_context io;
  // Keeps io.run() from returning while no work is pending, as at the start of a test before
  // anything listens. It is built from `io`, so it must stay declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread network;
  // Declared after the session and the io_context it is built on, so it is destroyed before them.
  std::shared_ptr<provider> served;
};

// Node 1 holds the devices by number, so this is matrix 1 of device 7, whose 128 targets the tests
// count on.
const glow::path kMatrix = {1, 7, 1};

glow::root getDirectory(const glow::path& where, glow::element_kind kind) {
  return glow::commandAt(where, kind, glow::command_number::get_directory);
}

// Asks for `source` as the one source of `target`, replacing what was there. Both numbers count
// from 0, while the session's crosspoints hold sources counted from 1: route(9, 4) ends as
// crosspoints[9] == 5.
glow::root route(int target, std::uint32_t source) {
  glow::connection c;
  c.target = target;
  c.sources = std::vector<std::uint32_t>{source};
  c.operation = glow::connection_operation::absolute;
  return glow::connectionsAt(kMatrix, {c});
}

// The connections the message reports on the matrix of device 7, as target: source.
std::vector<std::pair<int, int>> reported(const glow::root& message) {
  // Elements at other paths are passed over. Only the first source of a connection is taken, and a
  // connection without one is given as -1, so target 5 fed by source 20 comes out as {5, 20}.
  std::vector<std::pair<int, int>> out;
  glow::forEach(message, [&](const glow::path& p, const glow::element& e) {
    if (p == kMatrix && e.connections) {
      for (const glow::connection& c : *e.connections) {
        out.emplace_back(c.target,
                         c.sources && !c.sources->empty() ? static_cast<int>((*c.sources)[0]) : -1);
      }
    }
  });
  return out;
}

// A real consumer, connected and served: its GetDirectory on the matrix is answered. Null
// when it is not.
std::unique_ptr<wire> realConsumer(std::uint16_t port) {
  // The provider has to report all 128 targets in one message to count as serving. The caller gets
  // the open wire and must hold on to it to stay connected, since dropping the pointer closes the
  // connection.
  auto real = wire::connectTo(port);
  if (!real || !real->send(getDirectory(kMatrix, glow::element_kind::matrix))) {
    return nullptr;
  }
  const auto answer = real->next();
  return answer && reported(*answer).size() == 128 ? std::move(real) : nullptr;
}

TEST_F(LinkTest, the_provider_survives_hostile_consumers_and_serves_a_real_one) {
  // An attack runs on the test's own thread, and its wire closes when the function returns.
  // Whatever drop it waits for has to be seen before that.
  struct row {
    const char* name;
    std::function<void(std::uint16_t port)> attack;
    const char* warning;  // in the one warning of the dropped peer ("" for none)
  };
  const row rows[] = {
      {"floods GetDirectory and Subscribe on the matrix, never reads",
       [](std::uint16_t port) {
         // With 4096 bytes of receive buffer the kernel soon takes no more for this side, so the
         // answers pile up in the provider's own queue and reach its cap.
         auto w = wire::connectTo(port, 4096);
         bytes burst;
         // Each request is answered with the whole matrix, so the answers far outgrow the
         // requests. Sending 64 at a time fills the queue quickly.
         for (int i = 0; i < 64; ++i) {
           const bytes one =
               s101::encodeMessage(glow::encode(getDirectory(kMatrix, glow::element_kind::matrix)));
           burst.insert(burst.end(), one.begin(), one.end());
         }
         // The loop normally ends when a send fails because the provider has closed. The 3 s only
         // keep the test finite if it never does.
         const auto end = clock_type::now() + 3s;
         while (clock_type::now() < end && w->send(burst)) {
         }
       },
       "does not read what is sent to it"},
      {"never answers a keep-alive",
       [](std::uint16_t port) {
         auto w = wire::connectTo(port);
         EXPECT_TRUE(w->closedWithin(2000ms, false));
       },
       "no answer to a keep-alive"},
      {"trickles bytes outside any frame",
       [](std::uint16_t port) {
         auto w = wire::connectTo(port);
         const auto end = clock_type::now() + 2s;
         // A byte about every 40 ms comes more often than the 100 ms after which a keep-alive is
         // due, so a provider that took any byte as a sign of life would never drop this peer. The
         // zero byte starts no frame.
         while (clock_type::now() < end && w->send(bytes{0x00}) && !w->closedWithin(40ms, false)) {
         }
         // Shows that the loop was ended by the drop and not by its own 2 s.
         EXPECT_LT(clock_type::now(), end);
       },
       "no answer to a keep-alive"},
      {"asks for keep-alives but answers none",
       [](std::uint16_t port) {
         auto w = wire::connectTo(port);
         const auto end = clock_type::now() + 2s;
         // These are valid frames, and the provider may answer them, but they do not answer its
         // own request. Passing false keeps the wire from doing so by itself.
         while (clock_type::now() < end && w->send(s101::keepAliveRequest()) &&
                !w->closedWithin(40ms, false)) {
         }
         EXPECT_LT(clock_type::now(), end);
       },
       "no answer to a keep-alive"},
      {"sends garbage frames",
       [](std::uint16_t port) {
         auto w = wire::connectTo(port);
         // 0xFE and 0xFF open and close an S101 frame, and the three bytes between them are no
         // valid content. Keep-alives are answered in the wait that follows, so the drop can only
         // come from the frame.
         w->send(bytes{0xFE, 0x01, 0x02, 0x03, 0xFF});
         EXPECT_TRUE(w->closedWithin(2000ms));
       },
       "malformed S101 data"},
  };
  // One provider takes all the attacks in turn, so each row also shows that it came through the
  // rows before it.
  const std::uint16_t port = serve(quick());
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Three rows expect the same text, and warnings are never cleared between them. The third of
    // those starts from 2 and must end at 3.
    const std::size_t before = warnings(r.warning);
    r.attack(port);
    EXPECT_TRUE(eventually([&](const session_state&) { return warnings(r.warning) > before; }))
        << allWarnings(*session->snapshot());
    // Gives a second warning for the same peer time to show up before the exact count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(warnings(r.warning), before + 1) << allWarnings(*session->snapshot());
    EXPECT_TRUE(realConsumer(port));
  }
}

TEST_F(LinkTest, connection_requests_in_flight_to_the_session_are_bounded_per_consumer) {
  provider_limits bounds;  // keep-alives not due: the flood reads nothing
  bounds.maxRequestsInFlight = 8;
  const std::uint16_t port = serve(bounds);
  auto flood = wire::connectTo(port);
  std::vector<glow::connection> all;
  for (int i = 0; i < 20000; ++i) {
    glow::connection c;
    c.target = i % 128;
    c.sources = std::vector<std::uint32_t>{static_cast<std::uint32_t>(i % 128)};
    all.push_back(c);
  }
  // The session is kept busy meanwhile: none of the requests posted to it is carried out
  // before the flood has been read.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_TRUE(session->post([open](host_session&) { open.wait(); }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(flood->send(glow::connectionsAt(kMatrix, all)));
  }
  // The first keep-alive answered means the flood has been read (the last message may still
  // wait, read in the same piece); the second is read only once nothing waits: by then the
  // whole flood has been taken or refused, however slowly it was read.
  bool read = true;
  for (int i = 0; i < 2 && read; ++i) {
    read =
        flood->send(s101::keepAliveRequest()) &&
        flood->readUntil(
            [](const s101::event& e) { return e.what == s101::event::kind::keep_alive_response; },
            20000ms);
  }
  gate.set_value();
  ASSERT_TRUE(read);
  // Refused past the bound, with one warning, which waits for the session too.
  ASSERT_TRUE(warned("connection requests refused"));
  // The session went on serving, and the flood earned one warning.
  EXPECT_TRUE(session->route(7, 3, 1).get().ok);
  EXPECT_EQ(warnings("connection requests refused"), 1u);
  // Eight were carried out, each reported to the one who asked; counted down as they
  // complete, so the same consumer is heard again.
  std::size_t done = 0;
  flood->readUntil(
      [&](const s101::event& e) {
        done += e.what == s101::event::kind::message ? 1u : 0u;
        return false;
      },
      500ms);
  EXPECT_EQ(done, bounds.maxRequestsInFlight);
  ASSERT_TRUE(flood->send(route(9, 4)));
  EXPECT_TRUE(eventually([](const session_state& s) { return s.router(7)->crosspoints[9] == 5; }))
      << allWarnings(*session->snapshot());
}

// Connects, sends as much of `data` as the sockets take at once and resets the connection:
// no FIN, the provider learns of it as a reset, with what was sent still unread.
std::size_t sendThenReset(std::uint16_t port, const bytes& data) {
  std::size_t sent = 0;
  const native_socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int buffer = 512 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(fd, static_cast<long>(FIONBIO), &on);
#else
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
    while (sent < data.size()) {
      const int n =
          static_cast<int>(::send(fd, reinterpret_cast<const char*>(data.data() + sent),
                                  static_cast<io_length>(data.size() - sent), kSendFlags));
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  closeSocket(fd);
  return sent;
}

// A session on one device 7 of 1024x1024, whose matrix answer is about 28 KB.
std::unique_ptr<live_session> bigRouter() {
  const std::string file =
      ::testing::TempDir() + "emberplus_big_" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json";
  {
    std::ofstream out(file);
    out << R"({"devices": [{"name": "Big", "device": 7, "sources": 1024, "destinations": 1024}]})";
  }
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  options.configPath = file;
  std::string error;
  auto session = live_session::start(options, error);
  EXPECT_TRUE(session) << error;
  std::remove(file.c_str());
  return session;
}

TEST_F(LinkTest, a_subscriber_is_served_within_seconds_of_a_burst_of_connections_that_reset) {
  // Connections that each send 200 KB of GetDirectory on the matrix of 1024x1024 and reset at
  // once, all at once or 64 at a time for a while: the provider answers none of them once
  // gone, and goes on serving the subscriber (a route reaches it, its request is answered).
  session = bigRouter();
  ASSERT_TRUE(session);
  const std::uint16_t port = serve(provider_limits());
  auto real = wire::connectTo(port);
  ASSERT_TRUE(real->send(getDirectory(kMatrix, glow::element_kind::matrix)));
  ASSERT_TRUE(real->next());
  const bytes one =
      s101::encodeMessage(glow::encode(getDirectory(kMatrix, glow::element_kind::matrix)));
  bytes request;
  while (request.size() < 200 * 1024) {
    request.insert(request.end(), one.begin(), one.end());
  }
  struct row {
    const char* name;
    int threads, each;
    std::chrono::milliseconds during;  // each thread stops after this, done or not
  };
  const row rows[] = {{"2,000 at once", 5, 400, 10s}, {"64 at a time for 3 s", 64, 300, 3s}};
  int source = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto began = clock_type::now();
    std::vector<std::thread> attackers;
    std::atomic<std::size_t> sent{0}, connections{0};
    for (int t = 0; t < r.threads; ++t) {
      attackers.emplace_back([&, port]() {
        for (int i = 0; i < r.each && clock_type::now() < began + r.during; ++i) {
          sent += sendThenReset(port, request);
          ++connections;
        }
      });
    }
    for (std::thread& t : attackers) {
      t.join();
    }
    const auto burstEnded = clock_type::now();
    ++source;
    ASSERT_TRUE(session->route(7, source, 1).get().ok);
    bool reported = false;
    while (!reported) {
      const auto message = real->next(5000ms);
      ASSERT_TRUE(message) << "no report within 5 s of the burst";
      for (const auto& [target, from] : ::panelhost::emberlink::reported(*message)) {
        reported = reported || (target == 0 && from == source - 1);
      }
    }
    ASSERT_TRUE(real->send(getDirectory({1}, glow::element_kind::node)));
    ASSERT_TRUE(real->next(5000ms));
    const auto answered = clock_type::now();
    const auto ms = [](clock_type::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf(
        "%s: %zu connections reset (%zu KB sent) in %lld ms; the subscriber answered "
        "%lld ms after\n",
        r.name, connections.load(), sent.load() / 1024,
        static_cast<long long>(ms(burstEnded - began)),
        static_cast<long long>(ms(answered - burstEnded)));
    EXPECT_LT(ms(answered - burstEnded), 5000);
  }
}

TEST_F(LinkTest, a_consumer_that_pipelines_hundreds_of_large_answers_is_served_as_it_reads) {
  // 400 GetDirectory on the matrix of 1024x1024 at once: about 11 MB of answers, more than
  // the 8 MiB its queue may hold, all of them read. Keep-alives are due many times meanwhile:
  // its answers wait behind its requests, and what it reads counts for them.
  session = bigRouter();
  ASSERT_TRUE(session);
  provider_limits bounds;
  bounds.link.keepAliveAfter = 100ms;
  bounds.link.answerTime = 200ms;
  const std::uint16_t port = serve(bounds);
  struct row {
    const char* name;
    bool oneMessage;
  };
  const row rows[] = {{"400 messages", false}, {"one message of 400 requests", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = wire::connectTo(port);
    bytes requests;
    if (r.oneMessage) {
      glow::root all;
      for (int i = 0; i < 400; ++i) {
        all.elements.push_back(getDirectory(kMatrix, glow::element_kind::matrix).elements.at(0));
      }
      requests = s101::encodeMessage(glow::encode(all));
    } else {
      const bytes one =
          s101::encodeMessage(glow::encode(getDirectory(kMatrix, glow::element_kind::matrix)));
      for (int i = 0; i < 400; ++i) {
        requests.insert(requests.end(), one.begin(), one.end());
      }
    }
    ASSERT_TRUE(w->send(requests));
    int answers = 0;
    w->readUntil(
        [&](const s101::event& e) {
          if (e.what == s101::event::kind::message) {
            const glow::decode_result m = glow::decode(e.payload.data(), e.payload.size());
            answers += m.ok && ::panelhost::emberlink::reported(m.root).size() == 1024 ? 1 : 0;
          }
          return answers == 400;
        },
        30s);
    EXPECT_EQ(answers, 400);
    EXPECT_EQ(warnings("dropped"), 0u) << allWarnings(*session->snapshot());
  }
}

TEST_F(LinkTest,
       a_full_provider_drops_silent_newcomers_then_the_newest_talkers_never_first_a_subscriber) {
  provider_limits bounds;  // keep-alives answered: only what each has said tells them apart
  bounds.maxConsumers = 3;
  const std::uint16_t port = serve(bounds);
  auto subscriber = realConsumer(port);
  ASSERT_TRUE(subscriber);
  auto talker = wire::connectTo(port);
  ASSERT_TRUE(talker->send(getDirectory({}, glow::element_kind::node)));
  ASSERT_TRUE(talker->next());
  // At the cap: nobody goes.
  auto silent = wire::connectTo(port);
  EXPECT_FALSE(silent->closedWithin(200ms));
  EXPECT_EQ(warnings("dropped"), 0u);
  // One over: the silent one, not the two that talk.
  auto second = wire::connectTo(port);
  EXPECT_TRUE(silent->closedWithin(1000ms));
  EXPECT_TRUE(warned("it had sent nothing in its"));
  // The newcomer talks: now it is the newest of those subscribed to nothing.
  ASSERT_TRUE(second->send(getDirectory({}, glow::element_kind::node)));
  ASSERT_TRUE(second->next());
  auto third = realConsumer(port);
  ASSERT_TRUE(third);
  EXPECT_TRUE(second->closedWithin(1000ms));
  // Then the one left that subscribed to nothing, then the newest subscriber.
  auto fourth = realConsumer(port);
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(talker->closedWithin(1000ms));
  auto fifth = realConsumer(port);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(fourth->closedWithin(1000ms));
  EXPECT_FALSE(third->closedWithin(100ms));
  // The first subscriber was never the one, and hears of a route.
  EXPECT_FALSE(subscriber->closedWithin(100ms));
  ASSERT_TRUE(session->route(7, 3, 1).get().ok);
  const auto report = subscriber->next();
  ASSERT_TRUE(report);
  EXPECT_EQ(reported(*report), (std::vector<std::pair<int, int>>{{0, 2}}));
  EXPECT_EQ(warnings("dropped: 3 are connected"), 4u) << allWarnings(*session->snapshot());
}

TEST_F(LinkTest, a_consumer_that_sends_without_reading_is_read_no_further) {
  // Its requests wait in its own socket, not in our memory: once the sockets' buffers are
  // full it can send nothing more (keep-alives are not due yet).
  const std::uint16_t port = serve(provider_limits());
  auto w = wire::connectTo(port, 4096);
  bytes chunk;
  const bytes one =
      s101::encodeMessage(glow::encode(getDirectory(kMatrix, glow::element_kind::matrix)));
  for (int i = 0; i < 64; ++i) {
    chunk.insert(chunk.end(), one.begin(), one.end());
  }
  // However slowly the provider gets there (a loaded machine, Wine), a second comes when
  // the consumer gets next to nothing more through.
  const std::size_t first = w->sendFor(chunk, 1500ms);
  EXPECT_GT(first, 0u);
  std::vector<std::size_t> then;
  while (then.size() < 20 && (then.empty() || then.back() >= 64u * 1024)) {
    then.push_back(w->sendFor(chunk, 1000ms));
  }
  EXPECT_LT(then.back(), 64u * 1024)
      << first << " bytes, then " << then.size() << " seconds of at least 64 KiB";
}

TEST_F(LinkTest, idle_consumers_make_room_for_a_new_one_oldest_first) {
  provider_limits bounds;  // keep-alives answered: only idleness tells them apart
  bounds.maxConsumers = 4;
  const std::uint16_t port = serve(bounds);
  std::vector<std::unique_ptr<wire>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(wire::connectTo(port));
    std::this_thread::sleep_for(20ms);
  }
  // The second one speaks: the first is now the one idle longest, then the third.
  ASSERT_TRUE(idle[1]->send(getDirectory({}, glow::element_kind::node)));
  ASSERT_TRUE(idle[1]->next());
  const auto first = realConsumer(port);
  EXPECT_TRUE(first);
  EXPECT_TRUE(idle[0]->closedWithin(1000ms));
  const auto second = realConsumer(port);
  EXPECT_TRUE(second);
  EXPECT_TRUE(idle[2]->closedWithin(1000ms));
  EXPECT_FALSE(idle[1]->closedWithin(100ms));
  EXPECT_EQ(warnings("it had sent nothing"), 2u);
}

TEST_F(LinkTest, each_requester_hears_of_its_connection_once) {
  const std::uint16_t port = serve(quick());
  struct row {
    const char* name;
    bool subscribed;
    int target;
    std::uint32_t source;  // matrix numbering
    int reports;
    std::int32_t disposition;  // of the report
  };
  namespace d = glow::connection_disposition;
  // The order of the rows is part of the test, since they share one router. The first puts source
  // 20 on target 5, so the same request in the second changes nothing and is reported as a tally;
  // the third and fourth repeat this with source 21. Targets run from 0 to 127, so 128 gets no
  // report and its disposition is never compared.
  const row rows[] = {{"unsubscribed, a change", false, 5, 20, 1, d::modified},
                      {"unsubscribed, no change", false, 5, 20, 1, d::tally},
                      {"subscribed, a change", true, 5, 21, 1, d::modified},
                      {"subscribed, no change", true, 5, 21, 1, d::tally},
                      {"a target outside the matrix", true, 128, 1, 0, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = wire::connectTo(port);
    if (r.subscribed) {
      // There is no separate Subscribe here: asking for the matrix's directory is what makes this
      // wire a subscriber. A new wire for each row keeps one row's subscription out of the next.
      ASSERT_TRUE(w->send(getDirectory(kMatrix, glow::element_kind::matrix)));
      ASSERT_TRUE(w->next());
    }
    ASSERT_TRUE(w->send(route(r.target, r.source)));
    int reports = 0;
    // Listens for the whole 300 ms instead of stopping at the first report. A subscriber that got
    // the change once as the requester and once as a subscriber would show up as 2.
    w->readUntil(
        [&](const s101::event& e) {
          if (e.what == s101::event::kind::message) {
            const glow::decode_result m = glow::decode(e.payload.data(), e.payload.size());
            EXPECT_EQ(reported(m.root),
                      (std::vector<std::pair<int, int>>{{r.target, static_cast<int>(r.source)}}));
            glow::forEach(m.root, [&](const glow::path&, const glow::element& x) {
              if (x.connections && !x.connections->empty()) {
                EXPECT_EQ((*x.connections)[0].disposition, r.disposition);
              }
            });
            ++reports;
          }
          return false;
        },
        300ms);
    EXPECT_EQ(reports, r.reports);
  }
  EXPECT_TRUE(eventually([](const session_state& s) {
    return allWarnings(s).find("connection to target 128 ignored") != std::string::npos;
  })) << allWarnings(*session->snapshot());
}

TEST_F(LinkTest, every_path_has_an_answer_and_labels_end_at_the_last) {
  const std::uint16_t port = serve(quick());
  auto w = wire::connectTo(port);
  // Past the end, or nothing there: an element of that path with nothing in it.
  const glow::path unknown[] = {{1, 7, 1, 1, 1, 128}, {1, 99}, {2}, {1, 7, 2}, {1, 7, 1, 0}};
  for (const glow::path& where : unknown) {
    SCOPED_TRACE(glow::toString(where));
    ASSERT_TRUE(w->send(getDirectory(where, glow::element_kind::node)));
    const auto answer = w->next();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->elements.size(), 1u);
    EXPECT_EQ(answer->elements[0].path, where);
    EXPECT_FALSE(answer->elements[0].node || answer->elements[0].parameter ||
                 answer->elements[0].children);
  }
  // Destination labels sit at 1.7.1.1.1.n with n from 0 to 127, so this is the last one, right
  // before the 128 that was answered as unknown above.
  ASSERT_TRUE(w->send(getDirectory({1, 7, 1, 1, 1, 127}, glow::element_kind::parameter)));
  const auto answer = w->next();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->elements.size(), 1u);
  EXPECT_EQ(answer->elements[0].path, (glow::path{1, 7, 1, 1, 1, 127}));
  ASSERT_TRUE(answer->elements[0].parameter);
  EXPECT_EQ(std::get<std::string>(*answer->elements[0].parameter->value),
            session->snapshot()->router(7)->destinationNames[127]);
}

TEST_F(LinkTest, device_nodes_have_valid_unique_identifiers_and_their_names_described) {
  const std::string file = ::testing::TempDir() + "emberplus_identifiers.json";
  {
    std::ofstream out(file);
    out << R"({"devices": [{"name": "3G/HD Router", "device": 7, "sources": 4, "destinations": 4},
        {"name": "3G_HD Router", "device": 8, "sources": 4, "destinations": 4},
        {"name": "Studio", "device": 9, "sources": 4, "destinations": 4}]})";
  }
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  options.configPath = file;
  std::string error;
  session = live_session::start(options, error);
  ASSERT_TRUE(session) << error;
  const std::uint16_t port = serve(quick());
  auto w = wire::connectTo(port);
  ASSERT_TRUE(w->send(getDirectory({1}, glow::element_kind::node)));
  const auto answer = w->next();
  ASSERT_TRUE(answer);
  std::vector<std::pair<std::string, std::string>> nodes;
  for (const glow::element& e : answer->elements) {
    ASSERT_TRUE(e.node);
    nodes.emplace_back(e.node->identifier.value_or(""), e.node->description.value_or(""));
  }
  EXPECT_EQ(nodes,
            (std::vector<std::pair<std::string, std::string>>{{"_3G_HD Router_7", "3G/HD Router"},
                                                              {"_3G_HD Router_8", "3G_HD Router"},
                                                              {"Studio", "Studio"}}));

  // Our own consumer finds device 7 by its identifiers.
  device_config device = *session->snapshot()->router(9);
  device.link =
      emberplus_source{"127.0.0.1:" + std::to_string(port), "panelhost/_3G_HD Router_7/matrix"};
  auto c = std::make_shared<consumer>(io, *session, device);
  ASSERT_TRUE(c->start(error)) << error;
  c->waitFirstOutcome(3000ms);
  EXPECT_EQ(session->snapshot()->router(9)->link, "live") << allWarnings(*session->snapshot());
  c->stop();
}

TEST_F(LinkTest, frames_cut_short_by_a_new_one_cost_a_warning_not_the_link) {
  const std::uint16_t port = serve(quick());
  auto w = wire::connectTo(port);
  // A frame start and four bytes, without a frame end. The start byte of the next message cuts it
  // off, and the warning counts all 5 bytes, the start included.
  const bytes cutShort = {s101::kBof, 0x00, 0x0E, 0x00, 0x01};
  ASSERT_TRUE(w->send(cutShort));
  ASSERT_TRUE(w->send(getDirectory({1}, glow::element_kind::node)));
  ASSERT_TRUE(w->next());
  EXPECT_TRUE(eventually([](const session_state& s) {
    return allWarnings(s).find("5 bytes of S101 frames cut short") != std::string::npos;
  })) << allWarnings(*session->snapshot());
  EXPECT_EQ(warnings("dropped:"), 0u);
}

// Both ends of a loopback connection, the accepting one given to a connection.
struct linked_pair {
  std::shared_ptr<connection> ours;
  std::unique_ptr<wire> theirs;
};

// Runs on one thread without a deadlock: the acceptor listens once it is constructed, so the
// kernel completes the connect before accept() is called.
linked_pair makePair(asio::io_context& io, connection_limits bounds) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  linked_pair out;
  out.theirs = wire::connectTo(acceptor.local_endpoint().port());
  asio::ip::tcp::socket socket(io);
  acceptor.accept(socket);
  out.ours = std::make_shared<connection>(std::move(socket), bounds);
  return out;
}

TEST_F(LinkTest, a_send_queue_holds_exactly_its_bounds) {
  // Sent in one go on the network thread, so that no write ends in between: the queue holds
  // them all. At a bound they wait; one over (a message, a byte) drops the peer.
  glow::root small = getDirectory({1}, glow::element_kind::node);
  const std::size_t each = s101::encodeMessage(glow::encode(small)).size();
  struct row {
    const char* name;
    std::size_t maxMessages, maxBytes, sent;
    bool open;
  };
  const std::size_t plenty = 1u << 20;
  const row rows[] = {{"as many messages as the bound", 8, plenty, 8, true},
                      {"one message over", 8, plenty, 9, false},
                      {"as many bytes as the bound", 4096, 8 * each, 8, true},
                      {"one byte over", 4096, 8 * each - 1, 8, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    connection_limits bounds;
    bounds.maxQueuedMessages = r.maxMessages;
    bounds.maxQueuedBytes = r.maxBytes;
    linked_pair p = makePair(io, bounds);
    p.ours->setHandlers({nullptr, [](const std::string&) {}, nullptr});
    std::promise<bool> open;
    asio::post(io, [&]() {
      for (std::size_t i = 0; i < r.sent; ++i) {
        p.ours->send(small);
      }
      open.set_value(p.ours->open());
    });
    EXPECT_EQ(open.get_future().get(), r.open);
    std::promise<void> closed;
    asio::post(io, [&]() {
      p.ours->close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
}

TEST_F(LinkTest, a_message_far_larger_than_the_sockets_buffers_arrives_whole) {
  // Written in many pieces to a peer that reads slowly: each piece goes on where the last
  // one ended.
  connection_limits bounds;
  bounds.sendBuffer = 4096;
  linked_pair p = makePair(io, bounds);
  p.ours->setHandlers({nullptr, [](const std::string&) {}, nullptr});
  bytes payload(1u << 20);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>((i * 7919) >> 8);
  }
  asio::post(io, [&]() { p.ours->sendRaw(s101::encodeMessage(payload, 60000)); });
  std::optional<bytes> received;
  p.theirs->readUntil(
      [&](const s101::event& e) {
        if (e.what != s101::event::kind::message) {
          ADD_FAILURE() << e.fault;
          return true;
        }
        received = e.payload;
        return true;
      },
      10s);
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == payload);
  std::promise<void> closed;
  asio::post(io, [&]() {
    p.ours->close();
    closed.set_value();
  });
  closed.get_future().wait();
}

TEST_F(LinkTest, subscribe_and_unsubscribe_decide_who_hears_of_a_change) {
  const std::uint16_t port = serve(quick());
  struct row {
    const char* name;
    std::vector<std::int32_t> commands;  // sent on the matrix, in order
    bool hears;
  };
  namespace c = glow::command_number;
  const row rows[] = {
      {"nothing", {}, false},
      {"subscribed", {c::subscribe}, true},
      {"subscribed, then not", {c::subscribe, c::unsubscribe}, false},
      {"GetDirectory, then unsubscribed", {c::get_directory, c::unsubscribe}, false},
      {"unsubscribed, then subscribed", {c::unsubscribe, c::subscribe}, true}};
  int source = 10;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = wire::connectTo(port);
    for (std::int32_t command : r.commands) {
      ASSERT_TRUE(w->send(glow::commandAt(kMatrix, glow::element_kind::matrix, command)));
    }
    // A request after them: once it is answered, they are done.
    ASSERT_TRUE(w->send(getDirectory({}, glow::element_kind::node)));
    for (;;) {
      const auto m = w->next();
      ASSERT_TRUE(m);
      if (!m->elements.empty() && !m->elements[0].qualified && m->elements[0].number == 1) {
        break;
      }
    }
    ASSERT_TRUE(session->route(7, ++source, 1).get().ok);
    bool heard = false;
    w->readUntil(
        [&](const s101::event& e) {
          if (e.what == s101::event::kind::message) {
            const glow::decode_result m = glow::decode(e.payload.data(), e.payload.size());
            heard = heard || !reported(m.root).empty();
          }
          return heard;
        },
        300ms);
    EXPECT_EQ(heard, r.hears);
  }
}

TEST_F(LinkTest, a_peer_that_reads_is_never_dropped_however_much_passes) {
  connection_limits bounds;
  bounds.maxQueuedBytes = 64 * 1024;
  linked_pair p = makePair(io, bounds);
  std::atomic<bool> dropped{false};
  p.ours->setHandlers({nullptr, [&dropped](const std::string&) { dropped = true; }, nullptr});
  asio::post(io, [&]() { p.ours->start(); });
  // Ten times the cap in small messages, sent as fast as the peer reads them.
  glow::root small = getDirectory({1}, glow::element_kind::node);
  const std::size_t each = s101::encodeMessage(glow::encode(small)).size();
  const std::size_t count = 10 * bounds.maxQueuedBytes / each;
  std::size_t sent = 0, received = 0;
  while (received < count && !dropped) {
    asio::post(io, [&]() {
      for (int i = 0; i < 64 && sent < count; ++i, ++sent) {
        p.ours->send(small);
      }
    });
    if (!p.theirs->readUntil(
            [&](const s101::event& e) {
              received += e.what == s101::event::kind::message ? 1u : 0u;
              return received % 64 == 0 || received == count;
            },
            10s)) {
      break;
    }
  }
  EXPECT_EQ(received, count);
  // The last write's completion may run on the network thread after the peer has read it.
  std::size_t left = 0;
  for (const auto end = clock_type::now() + 2s; clock_type::now() < end;) {
    std::promise<std::size_t> queued;
    asio::post(io, [&]() { queued.set_value(p.ours->queuedBytes()); });
    left = queued.get_future().get();
    if (left == 0) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(dropped);
  // The sends posted above refer to this frame: they have all run once this has.
  std::promise<void> closed;
  asio::post(io, [&]() {
    p.ours->close();
    closed.set_value();
  });
  closed.get_future().wait();
}

// A provider scripted by hand: it answers GetDirectory from a table of replies by path,
// answers keep-alives, and sends whatever else a test asks.
class fake_provider {
 public:
  // On `port` (0: any free one).
  explicit fake_provider(std::uint16_t port = 0)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), port}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::map<glow::path, glow::root> replies;
  std::map<glow::path, glow::root> afterReply;  // sent right after the reply to that path
  std::function<void(wire&)> whenLive;          // after the last label directory was answered
  // Each connection a consumer asks for; none: the request is left unanswered.
  std::function<void(wire&, const glow::connection&)> whenAsked;

  // Set: reads on but answers nothing, keep-alives included; the first keep-alive request
  // it gets is noted.
  std::atomic<bool> silent{false};
  std::atomic<bool> askedKeepAlive{false};

  // Serves one connection after another until `limit` has passed; `connections` counts them.
  void run(std::chrono::milliseconds limit) {
    thread_ = std::thread([this, limit]() {
      const auto end = clock_type::now() + limit;
      acceptor_.non_blocking(true);
      while (clock_type::now() < end && !stop_) {
        asio::ip::tcp::socket socket(io_);
        std::error_code error;
        acceptor_.accept(socket, error);
        if (error) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        socket.non_blocking(false);
        ++connections;
        serve(socket, end);
      }
    });
  }
  std::atomic<int> connections{0};
  ~fake_provider() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  void serve(asio::ip::tcp::socket& socket, clock_type::time_point end) {
    wire w(socket.native_handle(), false);  // the socket closes it
    while (clock_type::now() < end && !stop_ && !w.closed()) {
      if (silent) {
        w.readUntil(
            [this](const s101::event& e) {
              askedKeepAlive = askedKeepAlive || e.what == s101::event::kind::keep_alive_request;
              return false;
            },
            50ms, false);
        continue;
      }
      const auto message = w.next(50ms);
      if (!message) {
        continue;
      }
      glow::forEach(*message, [&](const glow::path& p, const glow::element& e) {
        if (e.connections && whenAsked) {
          for (const glow::connection& c : *e.connections) {
            whenAsked(w, c);
          }
        }
        if (e.kind != glow::element_kind::command ||
            e.command != glow::command_number::get_directory) {
          return;
        }
        auto found = replies.find(p);
        if (found != replies.end()) {
          w.send(found->second);
        }
        auto then = afterReply.find(p);
        if (then != afterReply.end()) {
          w.send(then->second);
        }
        if (p == glow::path{1, 2, 2} && whenLive) {
          whenLive(w);
        }
      });
    }
  }

  // Never run: it is only there for the socket and the acceptor, whose calls here all block.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// A qualified element carries its full path and can stand alone at the top of a message. Those
// from plainNode() and plainLabel() carry only their number and need a parent to give them a path.
glow::element qualifiedNode(const glow::path& where, std::vector<glow::element> children) {
  glow::element e;
  e.kind = glow::element_kind::node;
  e.qualified = true;
  e.path = where;
  e.node = glow::node_contents{};
  e.children = std::move(children);
  return e;
}

glow::element plainNode(std::int32_t number, const std::string& identifier) {
  glow::element e;
  e.kind = glow::element_kind::node;
  e.number = number;
  e.node = glow::node_contents{};
  e.node->identifier = identifier;
  return e;
}

glow::element plainLabel(std::int32_t number, const std::string& text) {
  glow::element e;
  e.kind = glow::element_kind::parameter;
  e.number = number;
  e.parameter = glow::parameter_contents{};
  e.parameter->value = text;
  return e;
}

glow::root one(glow::element e) {
  glow::root r;
  r.elements.push_back(std::move(e));
  return r;
}

// Matrix 1.1 of 128x128 with labels at 1.2: targets 1.2.1 named by `targetNames`.
void describeMatrix(fake_provider& p, int reportedTarget,
                    const std::vector<std::string>& targetNames) {
  // Fills the table that is walked from the root down: 1 lists the matrix and the labels node, 1.1
  // gives the matrix itself, 1.2 the two label directories. It must be called before run().
  p.replies[{}] = one(plainNode(1, "router"));
  glow::element m;
  m.kind = glow::element_kind::matrix;
  m.number = 1;
  m.matrix = glow::matrix_contents{};
  m.matrix->identifier = "matrix";
  p.replies[{1}] = one(qualifiedNode({1}, {m, plainNode(2, "labels")}));
  // The child listed under 1 has only an identifier. The counts, the label path and the
  // connections are added to this copy, so they arrive with the matrix's own directory.
  glow::element full = m;
  full.qualified = true;
  full.path = {1, 1};
  full.matrix->targetCount = 128;
  full.matrix->sourceCount = 128;
  full.matrix->labels = std::vector<glow::label>{glow::label{{1, 2}, "names"}};
  glow::connection c;
  c.target = reportedTarget;
  // Source 3 counted from 0, which the session shows as crosspoint 4.
  c.sources = std::vector<std::uint32_t>{3};
  full.connections = std::vector<glow::connection>{c};
  p.replies[{1, 1}] = one(full);
  p.replies[{1, 2}] =
      one(qualifiedNode({1, 2}, {plainNode(1, "targets"), plainNode(2, "sources")}));
  std::vector<glow::element> labels;
  // The position in `targetNames` is the target's number. Targets beyond the list get no label at
  // all, so the names configured for them stay.
  for (std::size_t i = 0; i < targetNames.size(); ++i) {
    labels.push_back(plainLabel(static_cast<std::int32_t>(i), targetNames[i]));
  }
  p.replies[{1, 2, 1}] = one(qualifiedNode({1, 2, 1}, labels));
  p.replies[{1, 2, 2}] = one(qualifiedNode({1, 2, 2}, {plainLabel(0, "Cam A")}));
}

TEST_F(LinkTest, the_consumer_refuses_what_a_hostile_provider_sends) {
  struct row {
    const char* name;
    int reportedTarget;
    std::vector<std::string> targetNames;
    std::function<void(wire&)> whenLive;
    const char* warning;
    bool staysLive;
    int sourceOnTarget5 = 0;  // the crosspoint it ends with (0: not checked)
  };
  const std::string big(3000, 'n');
  const auto report = [](std::uint32_t source) {
    glow::element m;
    m.kind = glow::element_kind::matrix;
    m.qualified = true;
    m.path = {1, 1};
    glow::connection c;
    c.target = 5;
    c.sources = std::vector<std::uint32_t>{source};
    m.connections = std::vector<glow::connection>{c};
    return one(m);
  };
  const row rows[] = {
      {"a connection on target 128 of 128", 128, {}, nullptr, "beyond the 128 targets", false},
      {"the last target is fine", 127, {"Good"}, nullptr, "", true},
      {"labels with control characters",
       0,
       {"Good", "CR\r", "LF\nRC 7 1 1 ',' 0", std::string("one\x01"), "del\x7f"},
       nullptr,
       "may hold no control character",
       true},
      {"a tree that never stops growing",
       0,
       {"Good"},
       [big](wire& w) {
         for (std::uint32_t i = 0;
              i < 2000 && w.send(one(qualifiedNode({3, i}, {plainNode(1, big)}))); ++i) {
         }
       },
       "holds more than",
       false},
      {"a frame cut short by a new one: a warning, the link goes on",
       0,
       {"Good"},
       [](wire& w) {
         // The partial frame is known dropped once the next one begins.
         w.send(bytes{s101::kBof, 0x00, 0x0E, 0x00, 0x01});
         w.send(one(qualifiedNode({1, 2, 1}, {plainLabel(0, "Good")})));
       },
       "5 bytes of S101 frames from 127.0.0.1:",
       true},
      {"reports without end while live: merged, the latest wins",
       0,
       {"Good"},
       [report](wire& w) {
         for (std::uint32_t i = 0; i < 5000 && w.send(report(i % 100)); ++i) {
         }
       },
       "",
       true,
       100},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_provider fake;
    describeMatrix(fake, r.reportedTarget, r.targetNames);
    fake.whenLive = r.whenLive;
    fake.run(4000ms);
    device_config device = *session->snapshot()->router(7);
    device.link = emberplus_source{"127.0.0.1:" + std::to_string(fake.port()), "1.1"};
    auto c = std::make_shared<consumer>(io, *session, device);
    std::string error;
    ASSERT_TRUE(c->start(error)) << error;
    c->waitFirstOutcome(3000ms);
    if (*r.warning) {
      EXPECT_TRUE(warned(r.warning)) << allWarnings(*session->snapshot());
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(warnings(r.warning), 1u) << allWarnings(*session->snapshot());
    }
    if (r.sourceOnTarget5 != 0) {
      EXPECT_TRUE(eventually([&](const session_state& now) {
        return now.router(7)->crosspoints[5] == r.sourceOnTarget5;
      }));
    }
    const auto s = session->snapshot();
    EXPECT_EQ(s->router(7)->link == "live", r.staysLive) << s->router(7)->link;
    if (r.staysLive) {
      EXPECT_EQ(s->router(7)->destinationNames[0], "Good");
      EXPECT_EQ(s->router(7)->sourceNames[0], "Cam A");
      for (std::size_t i = 1; i < r.targetNames.size(); ++i) {
        EXPECT_EQ(s->router(7)->destinationNames[i], device.destinationNames[i]) << i;
      }
    }
    c->stop();
  }
}

// The matrix of describeMatrix() reporting `source` on `target` as `disposition`.
glow::root reportOn(int target, std::uint32_t source, std::int32_t disposition) {
  // Carries connections only, without counts or labels, like an update a provider sends once the
  // matrix is known.
  glow::element m;
  m.kind = glow::element_kind::matrix;
  m.qualified = true;
  m.path = {1, 1};
  glow::connection c;
  c.target = target;
  c.sources = std::vector<std::uint32_t>{source};
  c.disposition = disposition;
  m.connections = std::vector<glow::connection>{c};
  return one(m);
}

// A consumer of device 7 on `fake`, started and through its first outcome.
std::shared_ptr<consumer> consumerOn(live_session& session, asio::io_context& io,
                                     const fake_provider& fake) {
  device_config device = *session.snapshot()->router(7);
  device.link = emberplus_source{"127.0.0.1:" + std::to_string(fake.port()), "1.1"};
  auto c = std::make_shared<consumer>(io, session, device);
  std::string error;
  EXPECT_TRUE(c->start(error)) << error;
  c->waitFirstOutcome(3000ms);
  return c;
}

TEST(RetryBackoff, doubles_up_to_its_cap_and_starts_again_once_reset) {
  retry_backoff b(consumer::kFirstRetry, consumer::kLongestRetry);
  std::vector<long long> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(static_cast<long long>(b.next().count()));
  }
  EXPECT_EQ(waits, (std::vector<long long>{250, 500, 1000, 2000, 4000, 4000, 4000}));
  b.next();
  b.reset();
  EXPECT_EQ(b.next().count(), 250);
  EXPECT_EQ(b.next().count(), 500);
}

TEST_F(LinkTest, a_link_that_went_live_is_retried_from_the_first_wait) {
  // Refused at 0, 250 and 750 ms (the waits grow to 2000 ms), live once the provider is
  // there, then lost: the wait after it is the first one again.
  std::uint16_t port = 0;
  {
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  device_config device = *session->snapshot()->router(7);
  device.link = emberplus_source{"127.0.0.1:" + std::to_string(port), "1.1"};
  auto c = std::make_shared<consumer>(io, *session, device);
  std::string error;
  ASSERT_TRUE(c->start(error)) << error;
  ASSERT_TRUE(warned("cannot connect"));
  EXPECT_TRUE(warned("retrying every 250 ms", 0ms)) << allWarnings(*session->snapshot());
  std::this_thread::sleep_for(900ms);
  fake_provider fake(port);
  describeMatrix(fake, 0, {"Good"});
  fake.run(2500ms);
  EXPECT_TRUE(
      eventually([](const session_state& s) { return s.router(7)->link == "live"; }, 4000ms));
  EXPECT_TRUE(warned("lost: the peer closed the connection; retrying every 250 ms", 5000ms))
      << allWarnings(*session->snapshot());
  c->stop();
}

TEST_F(LinkTest, a_provider_that_fails_the_same_way_each_time_is_told_of_once) {
  // Each time it is back, the tree grows past its bound once live: one warning, and "live"
  // at the start and once after the loss told, not at every attempt.
  fake_provider fake;
  describeMatrix(fake, 0, {"Good"});
  const std::string big(3000, 'n');
  fake.whenLive = [big](wire& w) {
    for (std::uint32_t i = 0; i < 2000 && w.send(one(qualifiedNode({3, i}, {plainNode(1, big)})));
         ++i) {
    }
  };
  fake.run(5000ms);
  auto c = consumerOn(*session, io, fake);
  EXPECT_TRUE(eventually([&](const session_state&) { return fake.connections >= 4; }, 5000ms));
  const auto s = session->snapshot();
  EXPECT_EQ(warnings("holds more than"), 1u) << allWarnings(*s);
  std::size_t live = 0;
  for (const host_event& e : s->events) {
    live += e.text.find("Ember+ link of device 7") != std::string::npos &&
                    e.text.find(": live") != std::string::npos
                ? 1u
                : 0u;
  }
  EXPECT_EQ(live, 2u);
  c->stop();
}

TEST_F(LinkTest, the_consumer_takes_the_matrix_contents_from_wherever_they_come) {
  // The matrix's own directory holds the connections only: that is its answer, and the
  // counts and labels came before it or come after.
  struct row {
    const char* name;
    bool withParent;  // else in a message of their own after the matrix's answer
  };
  const row rows[] = {{"with the parent's directory", true},
                      {"in an update after the matrix's answer", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_provider fake;
    describeMatrix(fake, 0, {"Good"});
    glow::element& own = fake.replies[{1, 1}].elements[0];
    // The copy is taken while `own` still has its contents. Then each side loses one half: the
    // copy its connections, the matrix's own reply its counts and labels.
    glow::element contents = own;
    contents.connections.reset();
    own.matrix.reset();
    if (r.withParent) {
      (*fake.replies[{1}].elements[0].children)[0].matrix = contents.matrix;
    } else {
      fake.afterReply[{1, 1}] = one(contents);
    }
    fake.run(4000ms);
    auto c = consumerOn(*session, io, fake);
    const auto s = session->snapshot();
    EXPECT_EQ(s->router(7)->link, "live") << allWarnings(*s);
    EXPECT_EQ(s->router(7)->crosspoints[0], 4);
    EXPECT_EQ(s->router(7)->destinationNames[0], "Good");
    c->stop();
  }
}

TEST_F(LinkTest, a_silent_provider_is_asked_for_a_keep_alive_then_dropped) {
  // Both waits are the consumer's 5 s: only their lower bounds are checked, a loaded machine
  // makes them longer, never shorter.
  fake_provider fake;
  describeMatrix(fake, 0, {"Good"});
  // Goes silent right after the last label reply, so the consumer still goes live. The connection
  // stays open, so only the missing answer can reveal that the provider is gone.
  fake.whenLive = [&fake](wire&) { fake.silent = true; };
  // Has to outlast all the waits below together, which can reach 15.5 s (4.5 + 3 + 8). A thread
  // that ended sooner would close the socket, and the link would be lost for that reason instead.
  fake.run(20000ms);
  auto c = consumerOn(*session, io, fake);
  ASSERT_EQ(session->snapshot()->router(7)->link, "live");
  // Taken a little after the provider's last message, since the consumer had to go live first.
  // That is why the bounds below give way by 500 ms.
  const auto silentSince = clock_type::now();
  std::this_thread::sleep_for(consumer::kKeepAlive - 500ms);
  EXPECT_FALSE(fake.askedKeepAlive);
  EXPECT_TRUE(eventually([&](const session_state&) { return fake.askedKeepAlive.load(); }, 3000ms));
  EXPECT_EQ(session->snapshot()->router(7)->link, "live");
  EXPECT_TRUE(eventually([](const session_state& s) { return s.router(7)->link == "lost"; },
                         consumer::kAnswerTime + 3000ms));
  EXPECT_GE(clock_type::now() - silentSince, consumer::kKeepAlive + consumer::kAnswerTime - 500ms);
  // The limit of 0 ms means the warning must already be there when the link reads lost.
  EXPECT_TRUE(warned("no answer to a keep-alive within 5000 ms", 0ms))
      << allWarnings(*session->snapshot());
  c->stop();
}

TEST_F(LinkTest, keep_alive_requests_are_answered_at_both_ends) {
  const auto response = [](const s101::event& e) {
    return e.what == s101::event::kind::keep_alive_response;
  };
  const std::uint16_t port = serve(provider_limits());
  auto w = wire::connectTo(port);
  ASSERT_TRUE(w->send(s101::keepAliveRequest()));
  EXPECT_TRUE(w->readUntil(response, 2000ms));

  fake_provider fake;
  describeMatrix(fake, 0, {"Good"});
  std::atomic<bool> answered{false};
  fake.whenLive = [&answered, response](wire& p) {
    // Runs on the fake provider's thread, which is not reading meanwhile, so the response is read
    // here and cannot be swallowed by its loop.
    answered = p.send(s101::keepAliveRequest()) && p.readUntil(response, 2000ms);
  };
  fake.run(4000ms);
  auto c = consumerOn(*session, io, fake);
  EXPECT_TRUE(eventually([&](const session_state&) { return answered.load(); }));
  c->stop();
}

TEST_F(LinkTest, connections_send_without_nagles_delay) {
  // Both ends of the link write through a connection: its small requests must not wait on
  // the peer's delayed acknowledgement.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto theirs = wire::connectTo(acceptor.local_endpoint().port());
  asio::ip::tcp::socket socket(io);
  acceptor.accept(socket);
  // Taken before the socket is moved from. The connection then owns the same descriptor, which
  // stays valid until it is closed.
  const auto handle = socket.native_handle();
  // start() is never called, so the option has to be set on construction.
  auto ours = std::make_shared<connection>(std::move(socket), connection_limits());
  int on = 0;
  option_length length = sizeof on;
  ASSERT_EQ(::getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &length),
            0);
  EXPECT_NE(on, 0);
  ours->close();
}

TEST_F(LinkTest, the_consumer_follows_what_the_provider_answers_to_a_take) {
  namespace disposition = glow::connection_disposition;
  // The Take routes a new source to destination 35 (target 34), which describeMatrix leaves
  // without a report.
  struct row {
    const char* name;
    std::function<void(wire&, const glow::connection&, std::atomic<bool>& go)> answer;
    const char* warning;
    bool routed;
  };
  const row rows[] = {
      {"pending, then made: the crosspoint moves with the second report",
       [](wire& w, const glow::connection& c, std::atomic<bool>& go) {
         w.send(reportOn(c.target, (*c.sources)[0], disposition::pending));
         // A label after it: once the panel has it, the pending report was read too.
         w.send(one(qualifiedNode({1, 2, 1}, {plainLabel(0, "Seen")})));
         // Holds the final report back until the test has seen that nothing moved yet. It gives up
         // after 300 rounds of 10 ms, so the thread also ends when an assertion has left the test
         // early.
         for (int i = 0; i < 300 && !go; ++i) {
           std::this_thread::sleep_for(10ms);
         }
         w.send(reportOn(c.target, (*c.sources)[0], disposition::modified));
       },
       "", true},
      {"tally: the crosspoint moves with the report",
       [](wire& w, const glow::connection& c, std::atomic<bool>& go) {
         // The label marks that the request has reached the provider, at a point where the
         // crosspoint must still be the old one.
         w.send(one(qualifiedNode({1, 2, 1}, {plainLabel(0, "Seen")})));
         for (int i = 0; i < 300 && !go; ++i) {
           std::this_thread::sleep_for(10ms);
         }
         w.send(reportOn(c.target, (*c.sources)[0], disposition::tally));
       },
       "", true},
      {"locked: nothing changes, and the panel is told",
       [](wire& w, const glow::connection& c, std::atomic<bool>&) {
         // Reports source 9, which was neither asked for nor there before: a locked answer must
         // not move the crosspoint, not even to the source it names.
         w.send(reportOn(c.target, 9, disposition::locked));
       },
       "target 34 (destination 35) of 127.0.0.1:", false},
      {"no answer", nullptr, "had no answer within 3000 ms", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared before `fake`, so it outlives the join in the destructor of `fake`, whose thread
    // may still be reading it.
    std::atomic<bool> go{false};
    fake_provider fake;
    describeMatrix(fake, 0, {"Good"});
    if (r.answer) {
      fake.whenAsked = [&r, &go](wire& w, const glow::connection& c) { r.answer(w, c, go); };
    }
    fake.run(6000ms);
    auto c = consumerOn(*session, io, fake);
    ASSERT_EQ(session->snapshot()->router(7)->link, "live");
    const int before = session->snapshot()->router(7)->crosspoints[34];
    // The request must be a real change. If the first row leaves source 5 on the destination, the
    // second asks for 6, and the rows after it for 5 again.
    const int wanted = before == 5 ? 6 : 5;
    const std::uint64_t events = session->snapshot()->eventCount;
    // The command counts from 1: with `wanted` at 5 it takes source 5 to destination 35 of device
    // 7, and the provider is asked for source 4 on target 34.
    ASSERT_TRUE(session->post([wanted](host_session& s) {
      s.host().hostCommand(("RC 7 " + std::to_string(wanted) + " 35 ',' 0").c_str(), 0);
      s.touch();
    }));
    if (r.routed) {
      ASSERT_TRUE(eventually(
          [](const session_state& s) { return s.router(7)->destinationNames[0] == "Seen"; }));
      EXPECT_EQ(session->snapshot()->router(7)->crosspoints[34], before);
      go = true;
      EXPECT_TRUE(eventually(
          [&](const session_state& s) { return s.router(7)->crosspoints[34] == wanted; }));
    } else {
      EXPECT_TRUE(warned(r.warning, 5000ms)) << allWarnings(*session->snapshot());
      if (std::string(r.warning).find("locked") != std::string::npos) {
        EXPECT_TRUE(warned("is locked on the router: nothing was routed", 0ms));
      }
      EXPECT_EQ(session->snapshot()->router(7)->crosspoints[34], before);
    }
    // A revertive only when the router made the route.
    const auto s = session->snapshot();
    std::size_t revertives = 0;
    // Earlier rows leave their revertives in the same session, so only events numbered after the
    // start of this row count. rfind() from position 0 tests for the prefix.
    for (const host_event& e : s->events) {
      revertives += e.sequence > events && e.text.rfind("revertive 7 35 ", 0) == 0 ? 1u : 0u;
    }
    EXPECT_EQ(revertives, r.routed ? 1u : 0u) << allWarnings(*s);
    c->stop();
  }
}

}  // namespace
}  // namespace panelhost::emberlink
