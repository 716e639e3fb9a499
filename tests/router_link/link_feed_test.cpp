// link_feed on a live session: what a consumer tells it reaches the host, the routes the
// module asks for reach the consumer within the bound, updates are merged while one waits.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "panelhost/link_feed.h"
#include "support.h"

namespace panelhost::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kDevice = 7;  // the built-in router, 128 x 128, destination d carrying source d

class LinkFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = startSession();
    feed = link_feed::make(net.io, *session, kDevice, "fake", "Fake", "10.0.0.1:1 level 0");
  }
  void TearDown() override {
    feed->close();
    session.reset();
  }
  // Opens the feed with a route handler that keeps what it is handed.
  void open(bool acceptRoutes = true) {
    std::string error;
    ASSERT_TRUE(feed->open(
        [this, acceptRoutes](int source, int destination, std::string& refusal) {
          routes.emplace_back(source, destination);
          refusal = "the router has no such source";
          return acceptRoutes;
        },
        [this](const std::string&) { ++refused; }, error))
        << error;
  }
  // Until what the feed posted, and what that posted back, has run.
  void settleAll() {
    for (int i = 0; i < 3; ++i) {
      settle(*session);
      net.run([]() {});
    }
  }
  std::vector<std::string> warnings(const std::string& part) const {
    std::vector<std::string> out;
    for (const host_warning& w : session->snapshot()->warnings) {
      if (w.text.find(part) != std::string::npos) {
        out.push_back(w.source + ": " + w.text);
      }
    }
    return out;
  }
  int notes(const std::string& part) const {
    int n = 0;
    for (const host_event& e : session->snapshot()->events) {
      n += e.text.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  // The module sends RC on the device `count` times, source s, destination s + 1.
  void moduleRoutes(int count) {
    onModule(*session, [count](host_session& s) {
      for (int i = 1; i <= count; ++i) {
        const std::string rc = "RC " + std::to_string(kDevice) + " " + std::to_string(i % 128 + 1) +
                               " " + std::to_string((i + 1) % 128 + 1) + " ',' 0";
        s.host().hostCommand(rc.c_str(), 0);
      }
    });
  }

  net_thread net;
  std::unique_ptr<live_session> session;
  std::shared_ptr<link_feed> feed;
  std::vector<std::pair<int, int>> routes;  // network thread
  std::atomic<int> refused{0};
};

TEST_F(LinkFeedTest, live_takes_the_routers_state_and_reports_what_differs) {
  open();
  settle(*session);
  EXPECT_EQ(session->snapshot()->router(kDevice)->link, "connecting");
  std::vector<int> crosspoints(128, -1);  // not known: the host's stay
  crosspoints[0] = 5;
  crosspoints[1] = 0;
  net.run([&]() { feed->live(crosspoints, {{3, "Cam C"}}, {{128, "Last"}}); });
  feed->waitFirstOutcome(5s);
  const auto s = session->snapshot();
  const router_state* r = s->router(kDevice);
  EXPECT_EQ(r->link, "live");
  EXPECT_EQ(r->linkTarget, "10.0.0.1:1 level 0");
  EXPECT_EQ(r->crosspoints[0], 5);
  EXPECT_EQ(r->crosspoints[1], 0);
  EXPECT_EQ(r->crosspoints[2], 3);
  EXPECT_EQ(r->sourceNames[2], "Cam C");
  EXPECT_EQ(r->destinationNames[127], "Last");
  EXPECT_EQ(notes("Fake link of device 7 to 10.0.0.1:1 level 0: live"), 1);
}

TEST_F(LinkFeedTest, a_loss_is_told_once_per_distinct_fault_and_its_recovery_once) {
  open();
  const std::vector<int> unknown(128, -1);
  net.run([&]() {
    feed->live(unknown, {}, {});         // noted
    feed->lost("reset by peer", 250ms);  // told
    feed->live(unknown, {}, {});         // noted: the loss was told
    feed->lost("reset by peer", 500ms);  // the same fault: not told
    feed->live(unknown, {}, {});         // not noted either
    feed->lost("no answer", 1000ms);     // another: told
  });
  settleAll();
  EXPECT_EQ(warnings("lost:"),
            (std::vector<std::string>{
                "fake: device 7: link to 10.0.0.1:1 level 0 lost: reset by peer; retrying every "
                "250 ms or more",
                "fake: device 7: link to 10.0.0.1:1 level 0 lost: no answer; retrying every 1000 "
                "ms or more"}));
  EXPECT_EQ(notes(": live"), 2);
  EXPECT_EQ(session->snapshot()->router(kDevice)->link, "lost");
}

TEST_F(LinkFeedTest, updates_are_merged_while_one_waits_for_the_session) {
  open();
  net.run([&]() { feed->live(std::vector<int>(128, -1), {}, {}); });
  settleAll();
  // Each published state's (destination 1, destination 2, source 1's name).
  std::vector<std::tuple<int, int, std::string>> seen;
  std::mutex m;
  const int listener = session->subscribe([&](const session_state& s) {
    const router_state* r = s.router(kDevice);
    const auto now = std::make_tuple(r->crosspoints[0], r->crosspoints[1], r->sourceNames[0]);
    std::lock_guard<std::mutex> lock(m);
    if (seen.empty() || seen.back() != now) {
      seen.push_back(now);
    }
  });
  gate module;
  session->post([hold = module.hold()](host_session&) { hold(); });
  net.run([&]() {
    feed->update({{1, 10}}, {});                   // posted, waits behind the held module
    feed->update({{1, 11}}, {{{0, 1}, "First"}});  // merged ...
    for (int i = 0; i < 5000; ++i) {
      feed->update({{2, 20 + i % 50}}, {{{0, 1}, "Cam " + std::to_string(i)}});  // ... all
    }
  });
  module.release();
  settleAll();
  session->unsubscribe(listener);
  std::lock_guard<std::mutex> lock(m);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_tuple(1, 2, std::string("Camera 1")));
  // The first update, then everything after it in one: the latest of each.
  using seen_state = std::tuple<int, int, std::string>;
  const std::vector<seen_state> after(seen.begin() + 1, seen.end());
  const std::vector<seen_state> expected = {seen_state{10, 2, "Camera 1"},
                                            seen_state{11, 20 + 4999 % 50, "Cam 4999"}};
  EXPECT_EQ(after, expected);
}

TEST_F(LinkFeedTest, routes_reach_the_consumer_only_while_live_and_within_the_bound) {
  open();
  moduleRoutes(1);
  EXPECT_EQ(warnings("RC refused").size(), 1u);
  EXPECT_EQ(warnings("is not live").size(), 1u);
  net.run([&]() { feed->live(std::vector<int>(128, -1), {}, {}); });
  settleAll();
  // The network thread held: the module's routes wait, up to the bound.
  gate network;
  asio::post(net.io, network.hold());
  moduleRoutes(link_feed::kMaxRoutesWaiting + 2);
  network.release();
  settleAll();
  EXPECT_EQ(routes.size(), static_cast<std::size_t>(link_feed::kMaxRoutesWaiting));
  EXPECT_EQ(routes.front(), std::make_pair(2, 3));  // the panel's numbers, as RC gave them
  EXPECT_EQ(warnings("1024 routes waiting to be sent").size(), 2u);
  // Past the bound once drained, routes go through again; lost, they are refused.
  moduleRoutes(1);
  settleAll();
  EXPECT_EQ(routes.size(), static_cast<std::size_t>(link_feed::kMaxRoutesWaiting) + 1);
  net.run([&]() { feed->lost("gone", 250ms); });
  moduleRoutes(1);
  settleAll();
  EXPECT_EQ(routes.size(), static_cast<std::size_t>(link_feed::kMaxRoutesWaiting) + 1);
  EXPECT_EQ(refused.load(), 0);
}

TEST_F(LinkFeedTest, a_route_the_consumer_cannot_send_is_a_warning) {
  open(false);
  net.run([&]() { feed->live(std::vector<int>(128, -1), {}, {}); });
  settleAll();
  moduleRoutes(1);
  settleAll();
  EXPECT_EQ(warnings("not sent"),
            (std::vector<std::string>{"fake: device 7: source 2 to destination 3 was not sent to "
                                      "10.0.0.1:1 level 0: the router has no such source"}));
}

// A consumer handing itself to the feed: called back while it lives, and once it is gone a
// route is refused with a warning rather than reaching freed memory.
TEST_F(LinkFeedTest, a_client_is_called_while_it_lives_and_refuses_once_gone) {
  struct client : link_feed_client {
    std::vector<std::pair<int, int>> taken;  // network thread
    bool route(int source, int destination, std::string& /*refusal*/) override {
      taken.emplace_back(source, destination);
      return true;
    }
    void refused(const std::string& /*why*/) override {}
  };
  auto c = std::make_shared<client>();
  std::string error;
  ASSERT_TRUE(feed->open(c, error)) << error;
  net.run([&]() { feed->live(std::vector<int>(128, -1), {}, {}); });
  settleAll();
  moduleRoutes(1);  // RC 7 2 3
  settleAll();
  EXPECT_EQ(c->taken, (std::vector<std::pair<int, int>>{{2, 3}}));
  c.reset();
  moduleRoutes(1);
  settleAll();
  EXPECT_EQ(warnings("not sent"),
            (std::vector<std::string>{"fake: device 7: source 2 to destination 3 was not sent to "
                                      "10.0.0.1:1 level 0: the link stopped"}));
}

TEST_F(LinkFeedTest, after_close_the_module_routes_on_the_simulated_router_again) {
  open();
  net.run([&]() { feed->live(std::vector<int>(128, -1), {}, {}); });
  settleAll();
  feed->close();
  moduleRoutes(1);  // RC 7 2 3
  settleAll();
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(session->snapshot()->router(kDevice)->crosspoints[2], 2);
}

}  // namespace
}  // namespace panelhost::testing
