// The Videohub link on loopback: our consumer in front of our router (both in one session: the
// router serves device 3, the consumer backs device 7, which the panel routes on), our router
// under clients that lock, route, label, flood and stall, and our consumer in front of routers
// that lie, cut, stay silent, NAK or never report what they ACK.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "consumer.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "provider.h"
#include "vexa/script_host.h"
#include "videohub/block.h"
#include "videohub/tables.h"

namespace panelhost::videohublink {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Device 3, the router we serve: 16 inputs, 8 outputs. Device 7, named as the panel's router,
// is backed by our consumer and so has the same size.
const char* kRouter = R"({"devices": [
  {"name": "Studio Router", "device": 3, "sources": 16, "destinations": 8,
   "sourceNames": ["Cam A", "Cam B"], "destinationNames": ["PGM", "PVW"],
   "crosspoints": {"1": 2, "8": 16}},
  {"name": "VUR SDI Router", "device": 7, "sources": 16, "destinations": 8}
]})";

// One client end driven by hand, every wait bounded.
class wire {
 public:
  // The connect is made while the socket still blocks, and only then is it switched to
  // non-blocking: next() depends on that to poll read_some against its deadline instead of hanging
  // in a read.
  explicit wire(std::uint16_t port) : socket_(io_) {
    std::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    socket_.non_blocking(true, ec);
  }
  // The socket is non-blocking by now, so a write that finds the send buffer full ends with
  // would_block rather than waiting. The tests send single short blocks through it.
  void send(const std::string& bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  // The next block within `limit`.
  std::optional<videohub::block> next(std::chrono::milliseconds limit = 3000ms) {
    const auto end = clock_type::now() + limit;
    // Blocks left over from an earlier read are handed out before the socket is touched again, and
    // those already decoded are still returned after the peer has closed.
    while (pending_.empty() && clock_type::now() < end && !closed_) {
      char buffer[16384];
      std::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      // Nothing has arrived yet; this is the usual case while waiting, not a failure. Any other
      // error, end of stream included, marks the wire closed for good.
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (ec) {
        closed_ = true;
        break;
      }
      // One read may hold several blocks or only part of one. The decoder is a member so that it
      // sees the stream as a whole across calls; blocks beyond the first wait in pending_, and
      // events of other kinds are dropped.
      decoder_.feed(buffer, n, [&](videohub::event& e) {
        if (e.what == videohub::event::kind::block) {
          pending_.push_back(std::move(e.value));
        }
      });
    }
    if (pending_.empty()) {
      return std::nullopt;
    }
    videohub::block b = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return b;
  }
  // The next block of this header, skipping others; empty header when none came.
  videohub::block nextOf(const std::string& header, std::chrono::milliseconds limit = 3000ms) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
      auto b = next(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()));
      if (!b) {
        break;
      }
      if (b->header == header) {
        return *b;
      }
    }
    return videohub::block();
  }
  // The headers (with their first lines) of what comes: the first block within `first`, each
  // next within `limit` of the one before.
  std::string headers(std::chrono::milliseconds limit, std::chrono::milliseconds first = 0ms) {
    std::string out;
    // The loop ends at the first silence of `limit`, so a passing check costs that long after the
    // last block, and an unexpected extra block inside that time shows up in the string.
    // headers(150ms, 3s) after a routing query gives up to 3 s for the ACK, then 150 ms for each
    // block after it: "ACK;VIDEO OUTPUT ROUTING: 0 1;".
    for (auto b = next(std::max(first, limit)); b; b = next(limit)) {
      out += b->header + (b->lines.empty() ? "" : " " + b->lines.front()) + ";";
    }
    return out;
  }
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (!closed_ && clock_type::now() < end) {
      next(10ms);
      pending_.clear();
    }
    return closed_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  videohub::decoder decoder_;
  std::vector<videohub::block> pending_;
  bool closed_ = false;
};

// A router played by the test: `greeting` on each connection, then `respond` to each block.
class fake_router {
 public:
  using responder = std::function<std::string(const videohub::block&)>;
  // `hangUp`: closes each connection once the greeting is written.
  fake_router(std::string greeting, responder respond, bool hangUp = false)
      : greeting_(std::move(greeting)),
        respond_(std::move(respond)),
        hangUp_(hangUp),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The first accept is queued before the thread starts, since io_.run() would return at once if
    // it found no work.
    accept();
    thread_ = std::thread([this]() { io_.run(); });
  }
  ~fake_router() {
    asio::post(io_, [this]() {
      std::error_code ignored;
      acceptor_.close(ignored);
      for (auto& s : sockets_) {
        s->close(ignored);
      }
    });
    io_.stop();
    // The handlers use `this`, so the thread must have ended before the members are destroyed.
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  // The state of one connection, each with its own decoder so that half a block from a dropped
  // connection cannot leak into the next. It is held by shared_ptr in the pending handlers, which
  // keeps the buffer valid while a read is outstanding.
  struct conn {
    std::shared_ptr<asio::ip::tcp::socket> socket;
    videohub::decoder decoder;
    char buffer[4096];
  };
  void accept() {
    acceptor_.async_accept([this](const std::error_code& e, asio::ip::tcp::socket s) {
      if (e) {
        return;
      }
      // Counted per accepted connection, which is how a test sees that the consumer tried again.
      ++connections_;
      auto c = std::make_shared<conn>();
      c->socket = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      sockets_.push_back(c->socket);
      write(c, greeting_);
      if (!hangUp_) {
        read(c);
      }
      // Accepts again at once, so a consumer that reconnects gets the greeting afresh.
      accept();
    });
  }
  void write(const std::shared_ptr<conn>& c, const std::string& bytes) {
    // A silent responder or an empty greeting sends nothing at all. The hang-up below hangs on a
    // completed write, so it needs a greeting that is not empty.
    if (bytes.empty()) {
      return;
    }
    // async_write does not copy its buffer: the bytes must outlive this call, so the handler holds
    // them until the write is complete.
    auto keep = std::make_shared<std::string>(bytes);
    asio::async_write(*c->socket, asio::buffer(*keep),
                      [this, keep, c](const std::error_code&, std::size_t) {
                        // Closing only from the completion handler lets the whole greeting be
                        // handed over first. No read was started on such a connection, so whatever
                        // the consumer sent stays unread.
                        if (hangUp_) {
                          std::error_code ignored;
                          c->socket->close(ignored);
                        }
                      });
  }
  void read(const std::shared_ptr<conn>& c) {
    c->socket->async_read_some(asio::buffer(c->buffer),
                               [this, c](const std::error_code& e, std::size_t n) {
                                 if (e) {
                                   return;
                                 }
                                 // The answers to all blocks decoded from one read go out in one
                                 // write, in the order the blocks came. respond_ runs on the
                                 // router's thread, so anything it shares with a test needs a lock
                                 // or an atomic.
                                 std::string out;
                                 c->decoder.feed(c->buffer, n, [&](videohub::event& ev) {
                                   if (ev.what == videohub::event::kind::block) {
                                     out += respond_(ev.value);
                                   }
                                 });
                                 write(c, out);
                                 read(c);
                               });
  }

  std::string greeting_;
  responder respond_;
  bool hangUp_;
  // Declared before the acceptor and the sockets, which are built on it and must be destroyed
  // before it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
  // Incremented on the router's thread and read from the test's.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// What a router of 16 inputs and 8 outputs sends first; `routing` as "output input" lines.
std::string greeting(int inputs = 16, int outputs = 8, bool withRouting = true) {
  videohub::device_info d;
  d.inputs = inputs;
  d.outputs = outputs;
  std::vector<videohub::label_line> in, out;
  std::vector<videohub::route_line> routes;
  for (int i = 0; i < inputs; ++i) {
    in.push_back({i, "In " + std::to_string(i + 1)});
  }
  for (int o = 0; o < outputs; ++o) {
    out.push_back({o, "Out " + std::to_string(o + 1)});
    // Output o carries input o, which device 7 shows 1-based as source o + 1: its crosspoints
    // start as 1 to 8, and a test that expects a refused route finds 1 still at index 0. `outputs`
    // must not exceed `inputs`, or the routing would name inputs that do not exist.
    routes.push_back({o, o});
  }
  // The routing has to stay last: the test of a cut router chops the end off this string and
  // expects to land inside that block. No lock table is included.
  return videohub::encodePreamble("2.3") + videohub::encodeDevice(d) +
         videohub::encodeLabels(videohub::kind::input_labels, in) +
         videohub::encodeLabels(videohub::kind::output_labels, out) +
         (withRouting ? videohub::encodeRouting(routes) : std::string());
}

consumer_timing quick() {
  // Short times keep the failure tests brief. The 1000 ms is also part of the reason the tests
  // look for ("no answer to PING within 1000 ms"), and has to stay well below the 3000 ms that
  // warned() waits.
  consumer_timing t;
  t.answerTime = 1000ms;
  t.pingAfter = 100ms;
  return t;
}

class VideohubLink : public ::testing::Test {
 protected:
  // Overridden by fixtures that need other devices. It is called from SetUp and not from a
  // constructor, where the override would not yet be in effect.
  virtual std::string router() const { return kRouter; }
  void SetUp() override {
    // One file per test: CTest runs the tests side by side.
    const std::string path = ::testing::TempDir() + "videohub_link_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".json";
    std::ofstream(path) << router();
    panel_options options;
    options.modulePath = VUR_MODULE_PATH;
    options.configPath = path;
    std::string error;
    session = live_session::start(options, error);
    // If this fails, gtest skips the test body but still runs TearDown, which is why TearDown
    // checks `served` and whether the thread is joinable.
    ASSERT_TRUE(session) << error;
    // Runs the consumers and the provider. `guard` keeps run() from returning while there is
    // nothing to do yet.
    network = std::thread([this]() { io.run(); });
  }
  void TearDown() override {
    // The links are stopped while the network thread still runs; only then is the work guard
    // released, the io_context stopped and the thread joined, so no handler runs once the members
    // start to go.
    for (auto& c : consumers) {
      c->stop();
    }
    if (served) {
      served->stop();
    }
    guard.reset();
    io.stop();
    if (network.joinable()) {
      network.join();
    }
  }

  std::uint16_t serve(provider_limits bounds = {}) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // Replacing `served` is only right after the previous provider was stopped.
    served = std::make_shared<provider>(io, *session, bounds);
    std::string error;
    EXPECT_TRUE(served->listen("127.0.0.1", 0, error)) << error;
    return served->port();
  }
  // Device 7 backed by the router on `port`.
  std::shared_ptr<consumer> consume(std::uint16_t port, consumer_timing timing = quick()) {
    // A copy of the configured device 7, with the link pointed at the test's router; the session's
    // own configuration is left as it was.
    device_config device = *session->snapshot()->router(7);
    device.link = videohub_source{"127.0.0.1:" + std::to_string(port)};
    auto c = std::make_shared<consumer>(io, *session, device, timing);
    std::string error;
    EXPECT_TRUE(c->start(error)) << error;
    // The wait is bounded and its result is not checked here, because tests with broken routers
    // come through here too. Tests that need a working link assert linkOf7() themselves.
    c->waitFirstOutcome(3000ms);
    consumers.push_back(c);
    return c;
  }
  // The module routes on device 7, as its Take does.
  void take(int source, int destination) {
    // Source and destination are 1-based: take(10, 3) sends "RC 7 10 3 ',test' 0", which on the
    // wire is output 2 and input 9.
    const std::string rc =
        "RC 7 " + std::to_string(source) + " " + std::to_string(destination) + " ',test' 0";
    // The command is only queued on the session; take() returns before the route is made, so
    // callers poll for the result with eventually() or warned().
    session->post([rc](host_session& s) {
      s.host().hostCommand(rc.c_str(), kHostCommandExecute);
      s.touch();
    });
  }

  bool eventually(const std::function<bool(const session_state&)>& what,
                  std::chrono::milliseconds limit = 3000ms) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
      // A fresh snapshot for every check, since one already taken does not follow later changes.
      // The check after the loop catches a change that came during the last sleep.
      if (what(*session->snapshot())) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return what(*session->snapshot());
  }
  std::string warnings() const {
    std::string out;
    for (const host_warning& w : session->snapshot()->warnings) {
      out += w.text + "\n";
    }
    return out;
  }
  bool warned(const std::string& part, std::chrono::milliseconds limit = 3000ms) {
    return eventually(
        [&](const session_state&) { return warnings().find(part) != std::string::npos; }, limit);
  }
  std::string linkOf7() const { return session->snapshot()->router(7)->link; }
  std::vector<int> crosspointsOf(int device) const {
    return session->snapshot()->router(device)->crosspoints;
  }

  // Members are destroyed in reverse order: the consumers and the provider go before the
  // io_context and the session they were given by reference.
  std::unique_ptr<live_session> session;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread network;
  std::shared_ptr<provider> served;
  std::vector<std::shared_ptr<consumer>> consumers;
};

TEST_F(VideohubLink, our_consumer_in_front_of_our_router_reads_routes_and_follows_it) {
  // The existing routing and the labels are read on connect, 0-based on the wire.
  consume(serve());
  ASSERT_EQ(linkOf7(), "live") << warnings();
  const router_state& seven = *session->snapshot()->router(7);
  EXPECT_EQ(seven.sourceNames.at(0), "Cam A");
  EXPECT_EQ(seven.sourceNames.at(15), "Source 16");
  EXPECT_EQ(seven.destinationNames.at(1), "PVW");
  EXPECT_EQ(crosspointsOf(7), crosspointsOf(3));
  EXPECT_EQ(crosspointsOf(7).at(0), 2);
  EXPECT_EQ(crosspointsOf(7).at(7), 16);  // the highest output carries the highest input

  // A burst of Takes, the highest port among them: every one made, in order.
  for (int d = 1; d <= 8; ++d) {
    // d = 1 takes source 16 to destination 1 and d = 8 takes source 9 to destination 8, which
    // gives the falling list expected below.
    take(17 - d, d);
  }
  // Device 3 shows that the provider made the routes; device 7 equal to it shows that the consumer
  // ended up with the same picture.
  EXPECT_TRUE(eventually([](const session_state& s) {
    return s.router(3)->crosspoints == std::vector<int>{16, 15, 14, 13, 12, 11, 10, 9} &&
           s.router(7)->crosspoints == s.router(3)->crosspoints;
  })) << warnings();

  // Another panel routes on the served router; a label changes there: both reach device 7.
  session->route(3, 5, 4).wait();
  session->post([](host_session& s) {
    std::string ignored;
    // The second argument picks the table, 0 for sources and 1 for destinations, and the third is
    // the 1-based port: source 5 is sourceNames.at(4).
    s.host().setName(3, 0, 5, "Cam E", ignored);
    s.touch();
  });
  EXPECT_TRUE(eventually([](const session_state& s) {
    return s.router(7)->crosspoints.at(3) == 5 && s.router(7)->sourceNames.at(4) == "Cam E";
  })) << warnings();
  EXPECT_EQ(warnings().find("not made"), std::string::npos) << warnings();
}

TEST_F(VideohubLink, the_router_killed_and_back_is_lost_then_live_with_what_changed) {
  provider_limits bounds;
  const std::uint16_t port = serve(bounds);
  consume(port);
  ASSERT_EQ(linkOf7(), "live");
  served->stop();
  EXPECT_TRUE(eventually([](const session_state& s) { return s.router(7)->link == "lost"; }));
  EXPECT_TRUE(warned("lost: the peer closed the connection; retrying every 250 ms")) << warnings();
  session->route(3, 9, 2).wait();  // changed while the link was down
  // The wait above makes sure the route exists before this provider listens, so the consumer can
  // only learn of it from what it reads on reconnecting.
  served = std::make_shared<provider>(io, *session, bounds);
  std::string error;
  // The same port as before, as the consumer keeps retrying the address it was configured with.
  ASSERT_TRUE(served->listen("127.0.0.1", port, error)) << error;
  EXPECT_TRUE(eventually(
      [](const session_state& s) {
        return s.router(7)->link == "live" && s.router(7)->crosspoints.at(1) == 9;
      },
      5000ms))
      << warnings();
}

TEST_F(VideohubLink, the_router_answers_every_block_and_keeps_locks_per_client) {
  serve();
  wire a(served->port()), b(served->port());
  // On connect: preamble, device, labels, locks, routing, 0-based.
  EXPECT_EQ(a.headers(200ms, 3s),
            "PROTOCOL PREAMBLE: Version: 2.3;VIDEOHUB DEVICE: Device present: true;"
            "INPUT LABELS: 0 Cam A;OUTPUT LABELS: 0 PGM;VIDEO OUTPUT LOCKS: 0 U;"
            "VIDEO OUTPUT ROUTING: 0 1;");
  // Drains b's greeting, so that what b reads later is only what a changed.
  b.headers(200ms, 3s);

  struct row {
    const char* name;
    std::string block;
    std::string answer;
  };
  // The rows run in order on one connection and build on each other: the lock a takes on output 2
  // is still held in the checks after the loop. Ports are 0-based, so with 8 outputs "8 0" is the
  // first that is out of range, and one unreadable line refuses the whole block.
  const row rows[] = {
      {"ping", "PING:\n\n", "ACK;"},
      {"a query of a table", "VIDEO OUTPUT ROUTING:\n\n", "ACK;VIDEO OUTPUT ROUTING: 0 1;"},
      {"an unknown block", "SOMETHING ELSE:\n1 2\n\n", "NAK;"},
      {"a line that does not read", "VIDEO OUTPUT ROUTING:\n0 1\nzero one\n\n", "NAK;"},
      {"an output past the last", "VIDEO OUTPUT ROUTING:\n8 0\n\n", "NAK;"},
      {"a lock of its own", "VIDEO OUTPUT LOCKS:\n2 O\n\n", "ACK;VIDEO OUTPUT LOCKS: 2 O;"},
      {"a route", "VIDEO OUTPUT ROUTING:\n7 0\n\n", "ACK;VIDEO OUTPUT ROUTING: 7 0;"},
      {"a label", "OUTPUT LABELS:\n1 Preview\n\n", "ACK;OUTPUT LABELS: 1 Preview;"},
  };
  for (const row& r : rows) {
    a.send(r.block);
    EXPECT_EQ(a.headers(150ms, 3s), r.answer) << r.name;
  }
  // What a changed, b heard: the lock as another's, the route, the label.
  EXPECT_EQ(b.headers(150ms, 3s),
            "VIDEO OUTPUT LOCKS: 2 L;VIDEO OUTPUT ROUTING: 7 0;OUTPUT LABELS: 1 Preview;");
  EXPECT_EQ(session->snapshot()->router(3)->destinationNames.at(1), "Preview");

  // b may not route, lock or unlock a's output: nothing of such a block is made.
  const std::vector<int> before = crosspointsOf(3);
  // The first block also names output 0, which nobody has locked: comparing the crosspoints with
  // `before` proves that its good line was not made either.
  for (const char* refused : {"VIDEO OUTPUT ROUTING:\n0 5\n2 5\n\n", "VIDEO OUTPUT LOCKS:\n2 O\n\n",
                              "VIDEO OUTPUT LOCKS:\n2 U\n\n"}) {
    b.send(refused);
    EXPECT_EQ(b.headers(150ms, 3s), "NAK;") << refused;
  }
  EXPECT_EQ(crosspointsOf(3), before);
  // F forces it off; a hears it is unlocked.
  b.send("VIDEO OUTPUT LOCKS:\n2 F\n\n");
  EXPECT_EQ(b.headers(150ms, 3s), "ACK;VIDEO OUTPUT LOCKS: 2 U;");
  EXPECT_EQ(a.headers(150ms, 3s), "VIDEO OUTPUT LOCKS: 2 U;");
  // A client's locks go with it.
  {
    // The inner scope is the point: leaving it destroys the wire and with it the connection. a
    // reads the "4 L" first, so that the check after the scope sees the unlock alone.
    wire c(served->port());
    c.headers(100ms, 3s);
    c.send("VIDEO OUTPUT LOCKS:\n4 O\n\n");
    EXPECT_EQ(c.headers(150ms, 3s), "ACK;VIDEO OUTPUT LOCKS: 4 O;");
    EXPECT_EQ(a.headers(150ms, 3s), "VIDEO OUTPUT LOCKS: 4 L;");
  }
  EXPECT_EQ(a.headers(300ms, 3s), "VIDEO OUTPUT LOCKS: 4 U;");
}

TEST_F(VideohubLink, a_burst_of_takes_is_each_made_or_refused_never_partly) {
  // Output 2 (destination 3) is locked by another client of our router.
  const std::uint16_t port = serve();
  // Must live to the end of the test, because a client's locks are released when it disconnects
  // and the route to destination 3 would then go through.
  wire other(port);
  other.headers(100ms, 3s);
  other.send("VIDEO OUTPUT LOCKS:\n2 O\n\n");
  EXPECT_EQ(other.headers(150ms, 3s), "ACK;VIDEO OUTPUT LOCKS: 2 O;");
  consume(port);
  ASSERT_EQ(linkOf7(), "live");
  const int was = crosspointsOf(3).at(2);
  for (int d = 1; d <= 6; ++d) {
    take(10, d);
  }
  EXPECT_TRUE(eventually([](const session_state& s) {
    const std::vector<int>& x = s.router(7)->crosspoints;
    // Index 2 is left out: that is destination 3, locked on the router, and it must keep the value
    // it had.
    return x[0] == 10 && x[1] == 10 && x[3] == 10 && x[4] == 10 && x[5] == 10;
  })) << warnings();
  // The warning gives both numberings: destination 3 in the panel is output 2 on the wire.
  EXPECT_TRUE(warned("the route of source 10 to destination 3 was not made: output 2 of "))
      << warnings();
  EXPECT_EQ(crosspointsOf(3).at(2), was);
  EXPECT_EQ(crosspointsOf(7).at(2), was);
}

TEST_F(VideohubLink, a_router_that_naks_or_never_reports_a_route_has_it_refused_or_taken) {
  // NAKs every route.
  {
    // Only a routing block with lines is a route; one without lines is a query. Queries and PINGs
    // are acknowledged, so the link goes live and just the routes fail.
    fake_router nak(greeting(), [](const videohub::block& b) {
      return videohub::kindOf(b) == videohub::kind::output_routing && !b.lines.empty()
                 ? videohub::encodeNak()
                 : videohub::encodeAck();
    });
    consume(nak.port());
    ASSERT_EQ(linkOf7(), "live") << warnings();
    take(4, 1);
    take(5, 2);
    EXPECT_TRUE(warned("the route of source 4 to destination 1 was not made by "));
    EXPECT_TRUE(warned("the route of source 5 to destination 2 was not made by 127.0.0.1:" +
                       std::to_string(nak.port()) + ": the router refused it (NAK)"));
    // Still source 1 from the greeting, not the 4 that was asked for.
    EXPECT_EQ(crosspointsOf(7).at(0), 1);
    // The consumer is stopped and dropped before its router goes out of scope and before another
    // one takes over device 7.
    consumers.back()->stop();
    consumers.pop_back();
  }
  // ACKs everything, reports nothing, answers no query: taken as made, said once.
  {
    fake_router mute(greeting(), [](const videohub::block&) { return videohub::encodeAck(); });
    consume(mute.port());
    ASSERT_EQ(linkOf7(), "live") << warnings();
    take(4, 1);
    take(6, 8);
    EXPECT_TRUE(eventually([](const session_state& s) {
      return s.router(7)->crosspoints.at(0) == 4 && s.router(7)->crosspoints.at(7) == 6;
    })) << warnings();
    // With no report to confirm the routes, the values checked above rest on the ACK alone, and
    // the operator is told so.
    EXPECT_TRUE(
        warned("reports no routing after them, nor when asked: each route it "
               "acknowledges is taken as made"));
    consumers.back()->stop();
    consumers.pop_back();
  }
  // ACKs, then its routing, asked again, shows something else: refused.
  {
    fake_router stubborn(greeting(), [](const videohub::block& b) {
      // The take of source 4 to destination 1 asks for input 3 on output 0, but the query is
      // always answered with input 0 there, so the ACK is contradicted by the table.
      if (videohub::kindOf(b) == videohub::kind::output_routing && b.lines.empty()) {
        return videohub::encodeAck() + videohub::encodeRouting({{0, 0}});
      }
      return videohub::encodeAck();
    });
    consume(stubborn.port());
    ASSERT_EQ(linkOf7(), "live") << warnings();
    take(4, 1);
    EXPECT_TRUE(warned("the router acknowledged it, but its routing shows input 0 on output 0"))
        << warnings();
    EXPECT_EQ(crosspointsOf(7).at(0), 1);
  }
}

TEST_F(VideohubLink, a_router_that_sends_nothing_at_connect_is_asked_for_each_table) {
  std::vector<std::string> asked;
  std::mutex mutex;
  const std::string all = greeting();
  fake_router shy("", [&](const videohub::block& b) {
    // The responder runs on the router's thread while the test reads `asked` from its own.
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(b.header);
    const videohub::kind k = videohub::kindOf(b);
    if (k == videohub::kind::ping) {
      return videohub::encodeAck();
    }
    // Answers a query with the table, as it would have sent it at connect.
    videohub::decoder d;
    std::string table;
    // Decodes the full greeting again for each query and picks the block of the kind asked for.
    // The greeting holds no lock table, so that query gets a bare ACK, and the link must still go
    // live.
    d.feed(all.data(), all.size(), [&](videohub::event& e) {
      if (videohub::kindOf(e.value) == k) {
        table = videohub::encodeBlock(e.value.header, e.value.lines);
      }
    });
    return videohub::encodeAck() + table;
  });
  consume(shy.port());
  ASSERT_EQ(linkOf7(), "live") << warnings();
  EXPECT_EQ(session->snapshot()->router(7)->sourceNames.at(15), "In 16");
  EXPECT_EQ(crosspointsOf(7).at(7), 8);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(warnings().find("taken from its tables"), std::string::npos) << warnings();
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "PING:", "VIDEOHUB DEVICE:", "INPUT LABELS:", "OUTPUT LABELS:",
                       "VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT ROUTING:", "PING:"}));
}

TEST_F(VideohubLink, hostile_routers_are_lost_with_the_reason_and_retried) {
  // Each row gives a router's greeting, its answers and the reason the consumer must report for
  // dropping it.
  struct row {
    const char* name;
    std::string greeting;
    fake_router::responder respond;
    const char* reason;
  };
  const auto ack = [](const videohub::block&) { return videohub::encodeAck(); };
  const auto silent = [](const videohub::block&) { return std::string(); };
  // The first row passes its length, 13, because the string starts with raw bytes: three of them,
  // 8 characters of " garbage" and two newlines. In the last row a good greeting is followed by a
  // second device block, so the port limit is hit by an update to a device already described.
  const row rows[] = {
      {"garbage", std::string("\x01\x02\xff garbage\n\n", 13), ack, "malformed Videohub data"},
      {"a line without end", std::string(200000, 'x'), ack,
       "malformed Videohub data: block at byte 0: a line longer than 1024 bytes"},
      {"never answers", "", silent, "no answer to PING within 1000 ms"},
      {"answers only at connect", greeting(), silent, "no answer to PING within 1000 ms"},
      {"NAKs everything and sends nothing", "",
       [](const videohub::block&) { return videohub::encodeNak(); },
       "the router sent no VIDEO OUTPUT ROUTING, nor when asked for it"},
      {"another size", greeting(16, 9), ack,
       "the router has 16 inputs and 9 outputs, but device 7 is configured with 16 sources "
       "and 8 destinations"},
      {"a device with more ports than we take",
       greeting(16, 8) + "VIDEOHUB DEVICE:\nVideo inputs: 99999\n\n", ack,
       "the router's device: Video inputs: 99999 is more than 16384"},
  };
  for (const row& r : rows) {
    fake_router router(r.greeting, r.respond);
    auto c = consume(router.port());
    // The rows that never answer a PING need the full 1000 ms before they are lost, which fits in
    // this wait.
    EXPECT_TRUE(warned(std::string("lost: ") + r.reason, 3000ms)) << r.name << "\n" << warnings();
    // Backs off: a second attempt follows, within the first waits.
    EXPECT_TRUE(eventually([&](const session_state&) { return router.connections() >= 2; }))
        << r.name;
    EXPECT_NE(linkOf7(), "live") << r.name;
    // Stopped before `router` is destroyed at the end of the round, so each row starts with device
    // 7 free.
    c->stop();
    consumers.pop_back();
  }
}

TEST_F(VideohubLink, a_router_cut_mid_block_or_silent_once_live_is_lost_and_back) {
  // Cut: the greeting stops inside the routing block and the router goes away (closed, or
  // reset since our PING is left unread).
  {
    const std::string full = greeting();
    // Dropping the last 6 characters removes the blank line that ends the routing block and part
    // of its lines; `true` makes the router close after writing what is left.
    fake_router cut(
        full.substr(0, full.size() - 6), [](const videohub::block&) { return std::string(); },
        true);
    consume(cut.port());
    // Matches only the tail of the message, as the same cut may be reported as a close or as a
    // reset.
    EXPECT_TRUE(warned(" inside a block; retrying every 250 ms")) << warnings();
    consumers.back()->stop();
    consumers.pop_back();
  }
  // Live, then its PINGs go unanswered: lost; answered again: live.
  std::atomic<bool> answering{true};
  // `answering` is flipped by the test while this runs on the router's thread, hence the atomic.
  // The greeting is sent on each reconnect either way, so only the PINGs decide whether the link
  // comes back.
  fake_router flaky(greeting(), [&](const videohub::block&) {
    return answering ? videohub::encodeAck() : std::string();
  });
  consume(flaky.port());
  ASSERT_EQ(linkOf7(), "live") << warnings();
  answering = false;
  EXPECT_TRUE(warned("lost: no answer to PING within 1000 ms"));
  answering = true;
  EXPECT_TRUE(eventually([](const session_state& s) { return s.router(7)->link == "live"; }))
      << warnings();
}

TEST_F(VideohubLink, a_client_that_floods_or_stalls_is_dropped_and_the_others_served) {
  provider_limits bounds;
  // Small limits, so that a client that does not read hits them within the test's 5 seconds.
  bounds.link.maxQueuedBytes = 64 * 1024;
  bounds.link.stallTime = 300ms;
  bounds.link.sendBuffer = 4096;
  const std::uint16_t port = serve(bounds);
  wire good(port);
  good.headers(100ms, 3s);
  // Stalled: reads nothing while the router changes a lot.
  asio::io_context io2;
  asio::ip::tcp::socket stalled(io2);
  const int small = 2048;
  stalled.open(asio::ip::tcp::v4());
  // Set between open and connect, so the small receive buffer already applies when the connection
  // is set up. With less room in the kernel, unread data backs up into the router's own queue
  // sooner.
  stalled.set_option(asio::socket_base::receive_buffer_size(small));
  stalled.connect({asio::ip::make_address("127.0.0.1"), port});
  // Flooding: PINGs without reading a single ACK.
  asio::ip::tcp::socket flood(io2);
  flood.open(asio::ip::tcp::v4());
  flood.set_option(asio::socket_base::receive_buffer_size(small));
  flood.connect({asio::ip::make_address("127.0.0.1"), port});
  // Once the router stops taking its data, a blocking write here would hang the test; this way
  // write_some returns with an error that the loop ignores.
  flood.non_blocking(true);
  std::string pings;
  for (int i = 0; i < 1000; ++i) {
    pings += "PING:\n\n";
  }
  // The router changes while both misbehave, until both are dropped.
  const auto dropped = [&]() {
    std::size_t n = 0;
    for (std::size_t at = warnings().find("dropped: the peer does not read");
         at != std::string::npos; at = warnings().find("dropped: the peer does not read", at + 1)) {
      ++n;
    }
    return n;
  };
  const auto end = clock_type::now() + 5s;
  // Every route is a real change: a destination comes round every 8 rounds with a source 8 away
  // from its last one. Destination 1 gets source 1 in round 0, source 9 in round 8 and source 1
  // again in round 16.
  for (int round = 0; clock_type::now() < end && dropped() < 2; ++round) {
    std::error_code ec;
    flood.write_some(asio::buffer(pings), ec);
    session->route(3, 1 + round % 16, 1 + round % 8).wait();
    // Reads off what the routes produced, so that the good client does not itself become one that
    // does not read.
    good.headers(1ms);
  }
  // Exactly two: the stalled and the flooding client, and not the good one.
  EXPECT_EQ(dropped(), 2u) << warnings();
  // The good client is still served.
  good.headers(50ms);
  good.send("PING:\n\n");
  EXPECT_EQ(good.headers(200ms, 3s), "ACK;");
}

// Both devices 1024 x 1024, every entry named: the names of a large router all arrive.
class VideohubLargeRouter : public VideohubLink {
 protected:
  std::string router() const override {
    return R"({"devices": [
      {"name": "Studio Router", "device": 3, "sources": 1024, "destinations": 1024},
      {"name": "VUR SDI Router", "device": 7, "sources": 1024, "destinations": 1024}]})";
  }
};

TEST_F(VideohubLargeRouter, every_label_and_crosspoint_arrives) {
  // Holds the test until the names and the crosspoint are set, so that they are there before the
  // consumer connects and must arrive with the initial tables.
  std::promise<void> set;
  session->post(
      [](host_session& s) {
        std::string ignored;
        s.host().setName(3, 0, 1024, "Last source", ignored);
        s.host().setName(3, 1, 1024, "Last destination", ignored);
        // Destination first, then source: destination 1024 gets source 1, as the last check
        // confirms. session->route takes them the other way round.
        s.host().setCrosspoint(3, 1024, 1, ignored);
        s.touch();
      },
      [&set]() { set.set_value(); });
  set.get_future().wait();
  consume(serve());
  ASSERT_EQ(linkOf7(), "live") << warnings();
  // One snapshot for all the checks, so both devices are compared at the same moment.
  const auto state = session->snapshot();
  EXPECT_EQ(state->router(7)->sourceNames, state->router(3)->sourceNames);
  EXPECT_EQ(state->router(7)->destinationNames, state->router(3)->destinationNames);
  EXPECT_EQ(state->router(7)->sourceNames.at(1023), "Last source");
  EXPECT_EQ(state->router(7)->destinationNames.at(1023), "Last destination");
  EXPECT_EQ(state->router(7)->crosspoints, state->router(3)->crosspoints);
  EXPECT_EQ(state->router(7)->crosspoints.at(1023), 1);
}

}  // namespace
}  // namespace panelhost::videohublink
