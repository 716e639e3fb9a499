// The SW-P-08 link on loopback: our consumer in front of our provider, each on a session of
// its own; the consumer against routers that send garbage, never ACK, NAK everything or go
// silent; the provider against controllers that never ACK, flood, or send a burst of routes.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "consumer.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "provider.h"
#include "swp08/channel.h"
#include "swp08/frame.h"
#include "swp08/message.h"

namespace panelhost::swp08link {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using kind = swp08::message::kind;

// Starts a session on the default configuration, or on `routerJson` when that isn't empty. The
// JSON goes through a temporary file named by a steady-clock count, which exists just for the
// length of the start call. A failed start is reported here by EXPECT, and the pointer is still
// returned, so callers check it themselves.
std::unique_ptr<live_session> startSession(const std::string& routerJson = std::string()) {
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  std::string file;
  if (!routerJson.empty()) {
    file = ::testing::TempDir() + "swp08_router_" +
           std::to_string(clock_type::now().time_since_epoch().count()) + ".json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before live_session::start gets its path.
    std::ofstream(file) << routerJson;
    options.configPath = file;
  }
  std::string error;
  auto session = live_session::start(options, error);
  EXPECT_TRUE(session) << error;
  if (!file.empty()) {
    std::remove(file.c_str());
  }
  return session;
}

// Polls a fresh snapshot every 5 ms until `what` holds or `limit` runs out. A state that comes and
// goes between two looks is missed, so conditions should describe something that lasts.
bool eventually(live_session& s, const std::function<bool(const session_state&)>& what,
                std::chrono::milliseconds limit = 5000ms) {
  const auto end = clock_type::now() + limit;
  while (clock_type::now() < end) {
    if (what(*s.snapshot())) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so that a state reached during the final sleep still counts.
  return what(*s.snapshot());
}

std::string warnings(const session_state& s) {
  std::string out;
  for (const host_warning& w : s.warnings) {
    out += w.text + "\n";
  }
  return out;
}

// Numbers here are one-based, as in the panel: source 12 on destination 1 shows as crosspoints[0]
// == 12. The closure copies its arguments. A failed ASSERT leaves this helper and not the calling
// test.
void routeOn(live_session& s, int device, int source, int destination) {
  ASSERT_TRUE(s.post([=](host_session& h) {
    std::string error;
    EXPECT_TRUE(h.route(device, source, destination, error)) << error;
    h.touch();
  }));
}

// Short times, so that hostile peers are found out within a test's patience.
consumer_limits quick() {
  // The times depend on each other. Six tries 100 ms apart find a silent peer after about 0.6 s,
  // well within the 5 s that eventually() waits. The reconnect waits double from 50 ms: 50, 100,
  // 200, then 400 ms from there on.
  consumer_limits b;
  b.link.retryAfter = 100ms;
  b.connectTime = 500ms;
  b.readTime = 1000ms;
  b.idleAfter = 300ms;
  b.firstRetry = 50ms;
  b.longestRetry = 400ms;
  return b;
}

// A session with the network thread its links run on.
class Swp08Link : public ::testing::Test {
 protected:
  void SetUp() override {
    session = startSession();
    ASSERT_TRUE(session);
    // The work guard keeps run() from returning while no link has work pending. Without it the
    // thread could end before the first serve() or consume().
    network = std::thread([this]() { io.run(); });
  }
  // The order matters. Links hold references to their sessions, so they are stopped before
  // `others` is emptied. The io_context is stopped and its thread joined last, which leaves no
  // handler running when the members are destroyed.
  void TearDown() override {
    for (auto& c : consumers) {
      c->stop();
    }
    for (auto& p : providers) {
      p->stop();
    }
    others.clear();
    guard.reset();
    io.stop();
    network.join();
  }
  // With port 0 the system picks a free port, which the test then reads from port(). Passing a
  // fixed port lets a test bring a router back at the address its consumer already knows.
  std::shared_ptr<provider> serve(live_session& s, std::uint16_t port = 0,
                                  provider_limits bounds = provider_limits()) {
    auto p = std::make_shared<provider>(io, s, bounds);
    std::string error;
    EXPECT_TRUE(p->listen("127.0.0.1", port, error)) << error;
    providers.push_back(p);
    return p;
  }
  // Borrows the session's own configuration of device 7 and replaces just its link with the
  // loopback port, so sizes and names stay those of the session. The session must have a device 7,
  // since the result of router(7) is dereferenced unchecked.
  std::shared_ptr<consumer> consume(live_session& s, std::uint16_t port,
                                    consumer_limits bounds = quick()) {
    device_config device = *s.snapshot()->router(7);
    device.link = swp08_source{"127.0.0.1:" + std::to_string(port), 0, 0};
    auto c = std::make_shared<consumer>(io, s, device, bounds);
    std::string error;
    EXPECT_TRUE(c->start(error)) << error;
    consumers.push_back(c);
    return c;
  }
  // Another session, living until the links are stopped.
  live_session& another(const std::string& routerJson = std::string()) {
    // The vector holds pointers, so a reference handed out earlier stays valid when a later call
    // makes the vector grow.
    others.push_back(startSession(routerJson));
    EXPECT_TRUE(others.back());
    return *others.back();
  }
  // Asks for the count on the network thread, where the provider's handlers run, and blocks until
  // it arrives. Calling this from that same thread would wait forever.
  std::size_t clientsOf(provider& p) {
    std::promise<std::size_t> n;
    asio::post(io, [&]() { n.set_value(p.clients()); });
    return n.get_future().get();
  }

  // Members are destroyed in reverse order, so the links go before the io_context they were built
  // on, and that goes before `session`.
  std::unique_ptr<live_session> session;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread network;
  std::vector<std::shared_ptr<consumer>> consumers;
  std::vector<std::shared_ptr<provider>> providers;
  std::vector<std::unique_ptr<live_session>> others;
};

// Names as a 12-character name request carries them.
std::string cut(const std::string& name) {
  std::string out = name.substr(0, 12);
  // For a name that is empty or all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0,
  // which erases everything. "Camera Left 2" is first cut to "Camera Left " and then loses the
  // blank at its end.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// The fixture's session plays the router and a second session the panel, so each change can be
// checked on both sides of the link.
TEST_F(Swp08Link, ConsumerInFrontOfOurProviderFollowsItBothWaysAndAcrossARestart) {
  routeOn(*session, 7, 12, 1);
  routeOn(*session, 7, 128, 128);  // the highest source on the highest destination
  auto router = serve(*session);
  const std::uint16_t port = router->port();
  live_session* panelSide = &another();
  auto c = consume(*panelSide, port);
  // The comparisons below look at a snapshot once, without polling, so the first attempt to
  // connect has to be settled before them.
  c->waitFirstOutcome(3000ms);

  const auto a = session->snapshot()->router(7);
  auto b = panelSide->snapshot()->router(7);
  ASSERT_EQ(b->link, "live") << warnings(*panelSide->snapshot());
  EXPECT_EQ(b->crosspoints, a->crosspoints) << "the routing is read on connect";
  EXPECT_EQ(b->crosspoints[0], 12);
  EXPECT_EQ(b->crosspoints[127], 128);
  for (std::size_t i = 0; i < 128; ++i) {
    ASSERT_EQ(b->sourceNames[i], cut(a->sourceNames[i])) << i;
    ASSERT_EQ(b->destinationNames[i], cut(a->destinationNames[i])) << i;
  }

  // An outside route reaches the panel; the panel's RC reaches the router and comes back.
  routeOn(*session, 7, 40, 3);
  EXPECT_TRUE(eventually(*panelSide,
                         [](const session_state& s) { return s.router(7)->crosspoints[2] == 40; }));
  ASSERT_TRUE(panelSide->post([](host_session& s) {
    // Source 99 on destination 5, which is crosspoints[4]. It is looked for on the router's side
    // first and then on the panel's own.
    s.host().hostCommand("RC 7 99 5 ',' 0", 0);
    s.touch();
  }));
  EXPECT_TRUE(eventually(*session,
                         [](const session_state& s) { return s.router(7)->crosspoints[4] == 99; }));
  EXPECT_TRUE(eventually(*panelSide,
                         [](const session_state& s) { return s.router(7)->crosspoints[4] == 99; }));

  // The router goes away: lost with the reason; it comes back with a change: live, shown.
  router->stop();
  EXPECT_TRUE(
      eventually(*panelSide, [](const session_state& s) { return s.router(7)->link == "lost"; }));
  EXPECT_NE(warnings(*panelSide->snapshot()).find("lost: the peer closed the connection"),
            std::string::npos)
      << warnings(*panelSide->snapshot());
  // This route is made while no provider is serving, so the panel can't hear of it as a change. It
  // has to pick up 77 after it reconnects to the same port.
  routeOn(*session, 7, 77, 6);
  serve(*session, port);
  EXPECT_TRUE(eventually(*panelSide, [](const session_state& s) {
    return s.router(7)->link == "live" && s.router(7)->crosspoints[5] == 77;
  })) << warnings(*panelSide->snapshot());
}

// A controller's or router's end driven by hand on loopback, with every wait bounded.
class peer {
 public:
  // With `answers` false the peer still reads and records what arrives but sends no ACK, which is
  // how the tests play an end that has to be timed out.
  explicit peer(bool answers = true) : socket_(io_), answers_(answers) {}
  bool connect(std::uint16_t port) {
    asio::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
  }
  // A router's end: accepts one connection on `acceptor`.
  bool accept(asio::ip::tcp::acceptor& acceptor) {
    asio::error_code ec;
    acceptor.accept(socket_, ec);
    return !ec;
  }
  // Write errors are dropped, because the other end may already have closed the connection. A test
  // learns of a close through read().
  void sendRaw(const swp08::bytes& b) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(b), ec);
  }
  void send(const swp08::message& m) { sendRaw(swp08::frame(swp08::encode(m))); }
  // Reads for up to `limit` or until `enough` holds of the messages so far; answers frames
  // unless told not to. False when the connection closed.
  bool read(std::chrono::milliseconds limit,
            const std::function<bool(const std::vector<swp08::message>&)>& enough) {
    // The socket is made non-blocking so that the deadline holds even when nothing arrives.
    // `enough` is asked before each read and sees all of `got`, earlier calls included, so it may
    // hold at once. The result is true both when `enough` holds and when time runs out.
    const auto end = clock_type::now() + limit;
    socket_.non_blocking(true);
    std::uint8_t buffer[4096];
    while (clock_type::now() < end && !(enough && enough(got))) {
      asio::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (ec) {
        return false;
      }
      // The decoder is a member, so a frame split between two reads, or between two calls of
      // read(), is still put together. Events other than messages and ACKs are ignored.
      decoder_.feed(buffer, n, [&](swp08::frame_event& e) {
        if (e.what == swp08::frame_event::kind::message) {
          if (answers_) {
            sendRaw(swp08::ackBytes());
          }
          got.push_back(swp08::decode(e.data));
        } else if (e.what == swp08::frame_event::kind::ack) {
          ++acks;
        }
      });
    }
    return true;
  }
  // With no `enough`, read() goes on until the connection ends or the limit passes. Messages that
  // arrive meanwhile are still recorded, and ACKed if this peer answers.
  bool closedWithin(std::chrono::milliseconds limit) { return !read(limit, nullptr); }

  std::vector<swp08::message> got;
  std::size_t acks = 0;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  bool answers_;
  swp08::decoder decoder_;
};

std::size_t count(const std::vector<swp08::message>& got, kind k) {
  std::size_t n = 0;
  for (const auto& m : got) {
    n += m.what == k ? 1u : 0u;
  }
  return n;
}

// Numbers here are zero-based, as the wire has them, and so one less than in routeOn() and the
// crosspoints table: source 9 on destination 127 is crosspoints[127] == 10.
swp08::message crosspoint(kind k, int destination, int source = 0) {
  swp08::message m;
  m.what = k;
  m.destination = destination;
  m.source = source;
  return m;
}

// Each row is a fake router on its own thread that takes one connection and misbehaves. The
// consumer must name the fault in a warning, show the link as lost, and then space out its
// attempts to return.
TEST_F(Swp08Link, ConsumerLosesHostileRoutersWithTheReasonAndBacksOff) {
  struct row {
    const char* name;
    bool answers;  // the router ACKs what it is sent
    // What the router does with the consumer's requests.
    std::function<void(peer&)> behave;
    const char* reason;
  };
  const swp08::bytes garbage = {0x55, 0x10, 0x02, 0x01, 0x10, 0x02, 0x07, 0x08};
  const std::vector<row> rows = {
      {"never ACKs", false, [](peer& p) { p.read(3000ms, nullptr); },
       "command 0x15 went unanswered 6 times"},
      {"NAKs everything", false,
       [](peer& p) {
         // One NAK for each request seen. `got` is cleared every time, or the next read would
         // return at once on the old message and the NAKs would run ahead of the retries.
         for (int i = 0; i < 6; ++i) {
           p.read(500ms, [](const std::vector<swp08::message>& g) { return !g.empty(); });
           p.got.clear();
           p.sendRaw(swp08::nakBytes());
         }
         p.read(1000ms, nullptr);
       },
       "command 0x15 was NAKed 6 times"},
      {"sends garbage and frames cut short", false,
       [&garbage](peer& p) {
         // About a second of garbage, 100 rounds of 10 ms, followed by 1.5 s of plain reading.
         // That outlasts six tries at 100 ms, so the consumer gives up before this end closes.
         for (int i = 0; i < 100; ++i) {
           p.sendRaw(garbage);
           p.read(10ms, nullptr);
         }
         p.read(1500ms, nullptr);
       },
       "command 0x15 went unanswered 6 times"},
      {"answers the read, then goes silent", true,
       [](peer& p) {
         ASSERT_TRUE(p.read(2000ms, [](const std::vector<swp08::message>& g) {
           return count(g, kind::interrogate) > 0;
         }));
         p.send(crosspoint(kind::tally, 0, 4));
         // The socket stays open while nobody reads it, so the consumer has to discover the
         // silence through its own retries and not through a close.
         std::this_thread::sleep_for(2500ms);  // reads and answers nothing more
       },
       "command 0x01 went unanswered 6 times"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    asio::io_context local;
    // The acceptor already listens when it is constructed, so the consumer can connect even if the
    // fake router's thread hasn't reached accept() yet.
    asio::ip::tcp::acceptor acceptor(local, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = acceptor.local_endpoint().port();
    live_session* s = &another();
    std::thread fake([&]() {
      peer p(r.answers);
      if (p.accept(acceptor)) {
        r.behave(p);
      }
    });
    auto c = consume(*s, port);
    EXPECT_TRUE(eventually(*s, [&](const session_state& st) {
      return warnings(st).find(r.reason) != std::string::npos;
    })) << warnings(*s->snapshot());
    EXPECT_EQ(s->snapshot()->router(7)->link, "lost");
    // Joined before the loop below, which uses the same acceptor. An asio acceptor must not be
    // used by two threads at once.
    fake.join();
    // Backoff: it comes back again and again, each wait twice the one before (50 ms up to
    // 400 ms): a handful of attempts in 1.5 s, where a fixed 50 ms would make thirty.
    std::size_t attempts = 0;
    // Non-blocking, so that the loop can end on time when no further attempt comes.
    acceptor.non_blocking(true);
    const auto end = clock_type::now() + 1500ms;
    while (clock_type::now() < end) {
      asio::ip::tcp::socket incoming(local);
      asio::error_code ec;
      acceptor.accept(incoming, ec);
      if (!ec) {
        ++attempts;
        incoming.close();
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    // Starting from the shortest wait, attempts fall at about 50, 150, 350, 750 and 1150 ms, which
    // makes five. If the wait has already grown to 400 ms there is room for three.
    EXPECT_GE(attempts, 3u);
    EXPECT_LE(attempts, 10u);
    // The same fault each time is told once.
    const std::string all = warnings(*s->snapshot());
    // The first and the last place where the reason occurs are the same, so it stands in the
    // warnings once, however many attempts failed.
    EXPECT_EQ(all.find(r.reason), all.rfind(r.reason)) << all;
    // The acceptor and its io_context end with this pass of the loop, so the consumer is stopped
    // now. Clearing the list keeps TearDown from stopping it a second time.
    c->stop();
    consumers.clear();
  }
}

TEST_F(Swp08Link, ConsumerReadsEveryNameAndCrosspointOfALargeRouter) {
  std::string json = R"({"devices": [{"name": "Big", "device": 7, "sources": 1024,)"
                     R"( "destinations": 1024, "sourceNames": [)";
  for (int i = 1; i <= 1024; ++i) {
    json += (i > 1 ? ",\"In " : "\"In ") + std::to_string(i) + "\"";
  }
  json += R"(], "destinationNames": [)";
  for (int i = 1; i <= 1024; ++i) {
    json += (i > 1 ? ",\"Out " : "\"Out ") + std::to_string(i) + "\"";
  }
  json += "]}]}";
  live_session& routerSide = another(json);
  for (int d : {1, 500, 1024}) {
    // Sources run against destinations: 1 gets 1024, 500 gets 525 and 1024 gets 1. Both ends of
    // the range are used, and a mix-up of source and destination would show.
    routeOn(routerSide, 7, 1025 - d, d);
  }
  auto router = serve(routerSide);
  live_session& panelSide = another(json);
  auto c = consume(panelSide, router->port());
  c->waitFirstOutcome(3000ms);
  const auto a = routerSide.snapshot()->router(7);
  const auto b = panelSide.snapshot()->router(7);
  ASSERT_EQ(b->link, "live") << warnings(*panelSide.snapshot());
  EXPECT_EQ(b->crosspoints, a->crosspoints);
  EXPECT_EQ(b->crosspoints[1023], 1);
  // Compared whole, without cut(): the longest name, "Out 1024", has 8 characters and fits a
  // 12-character request.
  EXPECT_EQ(b->sourceNames, a->sourceNames);
  EXPECT_EQ(b->destinationNames, a->destinationNames);
}

TEST_F(Swp08Link, ConsumerSendsABurstOfTakesOneAtATimeAndAllAreApplied) {
  auto router = serve(*session);
  live_session& panelSide = another();
  auto c = consume(panelSide, router->port());
  c->waitFirstOutcome(3000ms);
  ASSERT_EQ(panelSide.snapshot()->router(7)->link, "live");
  // 500 RCs in one go (four over every destination; the last of each wins).
  ASSERT_TRUE(panelSide.post([](host_session& s) {
    // Posted as one closure, so all 500 commands are given before touch() is called, far faster
    // than a link that waits for each ACK can send them.
    for (int i = 0; i < 500; ++i) {
      const std::string rc =
          "RC 7 " + std::to_string(i % 97 + 1) + " " + std::to_string(i % 128 + 1) + " ',' 0";
      s.host().hostCommand(rc.c_str(), 0);
    }
    s.touch();
  }));
  const auto applied = [](const session_state& st) {
    // The last 128 commands, 372 to 499, hit each destination exactly once and so decide the final
    // table. For i = 499 that is destination 116 (499 % 128 + 1) with source 15 (499 % 97 + 1).
    for (int i = 372; i < 500; ++i) {
      if (st.router(7)->crosspoints[static_cast<std::size_t>(i % 128)] != i % 97 + 1) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(eventually(*session, applied, 10000ms));
  EXPECT_TRUE(eventually(panelSide, applied, 10000ms));
  EXPECT_EQ(warnings(*panelSide.snapshot()), "");
}

TEST_F(Swp08Link, ConsumerStaysLiveUnderAFloodOfConnected) {
  asio::io_context local;
  asio::ip::tcp::acceptor acceptor(local, {asio::ip::make_address("127.0.0.1"), 0});
  live_session& s = another();
  std::thread fake([&]() {
    peer p;
    if (!p.accept(acceptor)) {
      return;
    }
    ASSERT_TRUE(p.read(2000ms, [](const std::vector<swp08::message>& g) {
      return count(g, kind::interrogate) > 0;
    }));
    // Answers the consumer's opening read, so that the flood meets a link that is already being
    // served.
    p.send(crosspoint(kind::tally, 0, 4));
    // 20,000 connected in a few writes, destination 10 last on source 77, without reading.
    swp08::bytes flood;
    for (int i = 0; i < 20000; ++i) {
      swp08::appendFrame(flood, swp08::encode(crosspoint(kind::connected, i % 128, i % 100)));
    }
    // Zero-based 9 and 76, shown as crosspoints[9] == 77. No frame of the loop can give that
    // value: i % 128 == 9 needs an odd i and i % 100 == 76 an even one. Seeing 77 therefore proves
    // that the consumer got to the end of the flood.
    swp08::appendFrame(flood, swp08::encode(crosspoint(kind::connected, 9, 76)));
    p.sendRaw(flood);
    // Keeps the connection open and ACKs what the consumer sends while the test looks. Returning
    // here would close the socket and turn the link to lost.
    p.read(3000ms, nullptr);
  });
  auto c = consume(s, acceptor.local_endpoint().port());
  EXPECT_TRUE(eventually(s, [](const session_state& st) {
    return st.router(7)->link == "live" && st.router(7)->crosspoints[9] == 77;
  })) << warnings(*s.snapshot());
  EXPECT_EQ(warnings(*s.snapshot()), "");
  fake.join();
}

TEST_F(Swp08Link, ConsumerChecksAnIdleLinkWithAnInterrogate) {
  auto router = serve(*session);
  live_session* panelSide = &another();
  auto c = consume(*panelSide, router->port());
  c->waitFirstOutcome(3000ms);
  ASSERT_EQ(panelSide->snapshot()->router(7)->link, "live");
  // Quiet for well past idleAfter: the checks keep it live, and nothing is warned of.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(panelSide->snapshot()->router(7)->link, "live");
  EXPECT_EQ(warnings(*panelSide->snapshot()), "");
}

TEST_F(Swp08Link, ProviderServesEveryClientAndDropsOnlyTheHostileOnes) {
  provider_limits bounds;
  // Unanswered messages are repeated every 100 ms, so that the silent client can be given up well
  // inside the 3 s allowed below.
  bounds.link.retryAfter = 100ms;
  bounds.maxRequests = 8;
  auto router = serve(*session, 0, bounds);
  const std::uint16_t port = router->port();

  peer silent(false);  // reads, never ACKs
  ASSERT_TRUE(silent.connect(port));
  // The request makes the provider owe this client an answer. Without a message waiting for its
  // ACK there would be nothing to time out.
  silent.send(crosspoint(kind::tally_dump_request, 0));
  peer flooder;  // asks and asks without reading
  ASSERT_TRUE(flooder.connect(port));
  swp08::bytes flood;
  // 200 requests in one write, against the 8 that maxRequests allows.
  for (int i = 0; i < 200; ++i) {
    swp08::appendFrame(flood, swp08::encode(crosspoint(kind::interrogate, i % 128)));
  }
  peer good;
  peer other;
  ASSERT_TRUE(good.connect(port));
  // Both well-behaved clients are connected before the flood goes out, so they live through the
  // dropping of the other two.
  ASSERT_TRUE(other.connect(port));
  flooder.sendRaw(flood);

  EXPECT_TRUE(silent.closedWithin(3000ms)) << "the client that never ACKs is dropped";
  EXPECT_TRUE(flooder.closedWithin(3000ms)) << "the client that floods is dropped";

  // The others are served: interrogate answered with tally, a connect broadcast as
  // connected to both, the asker included.
  good.send(crosspoint(kind::interrogate, 127));
  ASSERT_TRUE(good.read(
      2000ms, [](const std::vector<swp08::message>& g) { return count(g, kind::tally) == 1; }));
  EXPECT_EQ(good.got.back().destination, 127);
  good.send(crosspoint(kind::connect, 127, 9));
  for (peer* p : {&good, &other}) {
    ASSERT_TRUE(p->read(2000ms, [](const std::vector<swp08::message>& g) {
      return count(g, kind::connected) == 1;
    }));
    // `good` still holds the tally from its interrogate, so the loop picks out the connected
    // messages and doesn't rely on their position.
    for (const auto& m : p->got) {
      if (m.what == kind::connected) {
        EXPECT_EQ(m.destination, 127);
        EXPECT_EQ(m.source, 9);
      }
    }
  }
  EXPECT_EQ(session->snapshot()->router(7)->crosspoints[127], 10);
  // Four clients connected and two were dropped, which leaves `good` and `other`.
  EXPECT_EQ(clientsOf(*router), 2u);
}

TEST_F(Swp08Link, ProviderAppliesABurstOfRoutesAllOfThem) {
  live_session* big = &another(
      R"({"devices": [{"name": "Big", "device": 7, "sources": 1024, "destinations": 1024}]})");
  auto router = serve(*big);
  peer controller;
  ASSERT_TRUE(controller.connect(router->port()));
  // One write: 1024 connects, the highest destination and source among them; one sent as a
  // controller that doubles 0x10 in data only sends it (its checksum, 0x10, once).
  swp08::bytes burst;
  for (int d = 0; d < 1024; ++d) {
    // Destination 127 is left out here because the handmade frame below routes it.
    if (d == 127) {
      continue;
    }
    swp08::appendFrame(burst, swp08::encode(crosspoint(kind::connect, d, 1023 - d)));
  }
  const swp08::bytes once = {0x10, 0x02, 0x02, 0x00, 0x00, 0x7F, 0x6A, 0x05, 0x10, 0x10, 0x03};
  burst.insert(burst.end(), once.begin(), once.end());
  controller.sendRaw(burst);
  ASSERT_TRUE(controller.read(10000ms, [](const std::vector<swp08::message>& g) {
    // Either kind of answer counts, and there must be one for each of the 1024 frames before the
    // table is checked.
    return count(g, kind::connected) + count(g, kind::tally) >= 1024;
  }));
  EXPECT_EQ(controller.acks, 1024u) << "every frame ACKed";
  const auto r = big->snapshot()->router(7);
  for (int d = 0; d < 1024; ++d) {
    // The loop's formula would give 896 for destination 127, so finding 106 shows that the
    // handmade frame was the one applied. The table is one-based, hence the + 1 below: destination
    // 0 gets source 1023 and holds 1024.
    const int wanted = d == 127 ? 106 : 1023 - d;
    ASSERT_EQ(r->crosspoints[static_cast<std::size_t>(d)], wanted + 1) << "destination " << d;
  }
}

}  // namespace
}  // namespace panelhost::swp08link
