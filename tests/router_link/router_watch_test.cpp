// router_watch: the differences it hands a provider, and routes posted with a bound per
// client.
#include <gtest/gtest.h>

#include <vector>

#include "panelhost/router_watch.h"
#include "support.h"

namespace panelhost::testing {
namespace {

// The number of destinations follows from the list: `crosspoints[i]` is the source on destination
// i + 1, so {1, 2, 3} makes three destinations carrying sources 1, 2 and 3.
router_device device(int number, std::vector<int> crosspoints) {
  router_device d;
  d.device = number;
  d.name = "R" + std::to_string(number);
  d.sources = 4;
  d.destinations = static_cast<int>(crosspoints.size());
  d.crosspoints = std::move(crosspoints);
  d.sourceNames = {"s1", "s2", "s3", "s4"};
  d.destinationNames.assign(d.crosspoints.size(), "d");
  return d;
}

// Writes changes in a short form, each followed by a space: "x1.2=0 " is device 1, destination 2,
// now source 0, and "n1.0.4=Cam 4 " is device 1, database 0 (sources), index 4. Database 1 holds
// the destination names.
std::string text(const std::vector<router_change>& changes) {
  std::string out;
  for (const router_change& c : changes) {
    switch (c.what) {
      case router_change::kind::crosspoint:
        out += "x" + std::to_string(c.device) + "." + std::to_string(c.destination) + "=" +
               std::to_string(c.source) + " ";
        break;
      case router_change::kind::name:
        out += "n" + std::to_string(c.device) + "." + std::to_string(c.database) + "." +
               std::to_string(c.index) + "=" + c.text + " ";
        break;
      case router_change::kind::devices:
        out += "devices ";
        break;
    }
  }
  return out;
}

TEST(RouterChanges, name_what_differs_in_order) {
  const std::vector<router_device> before = {device(1, {1, 2, 3}), device(2, {4, 4})};
  struct row {
    const char* name;
    std::vector<router_device> after;
    std::string changes;
  };
  std::vector<row> rows;
  rows.push_back({"same", before, ""});
  {
    auto after = before;
    // Lists count from 0 and changes from 1, so the 0 at position 1 is told as x1.2=0. The next
    // device keeps 4 on its first destination, so only x2.2=1 is told for it. Each device's
    // crosspoints come before its names, and device 1 is finished before device 2.
    after[0].crosspoints = {2, 0, 4};
    after[1].crosspoints = {4, 1};
    after[0].sourceNames[3] = "Cam 4";
    after[1].destinationNames[0] = "TX";
    rows.push_back({"crosspoints_then_names_by_device", after,
                    "x1.1=2 x1.2=0 x1.3=4 n1.0.4=Cam 4 x2.2=1 n2.1.1=TX "});
  }
  {
    auto after = before;
    after[1] = device(2, {4, 4, 4});
    rows.push_back({"a_device_resized", after, "devices "});
  }
  rows.push_back({"a_device_gone", {before[0]}, "devices "});
  {
    auto after = before;
    // The contents stay the same and only the number differs, yet this is told as one "devices"
    // change, like a device resized or gone, with no single crosspoints or names beside it.
    after[1].device = 3;
    rows.push_back({"a_device_renumbered", after, "devices "});
  }
  for (const row& r : rows) {
    EXPECT_EQ(text(routerChanges(before, r.after)), r.changes) << r.name;
  }
}

TEST(RouterChanges, a_device_backed_by_an_outside_router_is_not_served) {
  session_state s;
  s.routers.resize(2);
  s.routers[0].device = 1;
  s.routers[1].device = 2;
  s.routers[1].link = "live";
  const std::vector<router_device> served = servedDevices(s);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].device, 1);
}

class RouterWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = startSession();
    router_watch::limits bounds;
    bounds.maxRoutesInFlight = 2;
    watch = router_watch::make(net.io, *session, bounds);
    // The callback appends to `told` on the network thread without a lock, so a test reads it only
    // after settleAll() has let both threads run dry.
    watch->start([this](const std::vector<router_change>& c) { told += text(c); });
  }
  // The watch was made with a reference to the session, so it is stopped before the session goes.
  // One test has stopped it already, so a second stop() must do no harm.
  void TearDown() override {
    watch->stop();
    session.reset();
  }
  // Routes on the network thread; the outcome's text lands in `outcomes`.
  bool route(std::uint64_t client, int dev, int destination, int source, std::string& refusal) {
    bool taken = false;
    net.run([&]() {
      taken = watch->route(
          client, dev, destination, source,
          [this](const route_outcome& o) {
            // The outcome arrives after route() has returned, so this callback captures only
            // `this`, not the locals. A route that changed something reads "ran ok changed; ", one
            // that changed nothing "ran ok; ".
            outcomes += std::string(o.ran ? "ran" : "not-run") + (o.ok ? " ok" : " refused") +
                        (o.changed ? " changed" : "") +
                        (o.refusal.empty() ? "" : ": " + o.refusal) + "; ";
          },
          refusal);
    });
    return taken;
  }
  // A route goes from the network thread to the module thread and its result comes back, so one
  // wait on either is not enough. Each round waits for the module and then the network thread, and
  // three rounds cover the follow-up work.
  void settleAll() {
    for (int i = 0; i < 3; ++i) {
      settle(*session);
      net.run([]() {});
    }
  }

  net_thread net;
  std::unique_ptr<live_session> session;
  std::shared_ptr<router_watch> watch;
  std::string told, outcomes;  // network thread
};

TEST_F(RouterWatchTest, a_route_changes_the_router_and_is_told_as_a_change) {
  std::size_t served = 0;
  net.run([&]() { served = watch->devices().size(); });
  EXPECT_EQ(served, 1u);
  std::string refusal;
  ASSERT_TRUE(route(1, 7, 34, 12, refusal)) << refusal;  // destination 34 carries 34
  ASSERT_TRUE(route(2, 7, 35, 35, refusal)) << refusal;  // what it carries already
  ASSERT_TRUE(route(3, 9, 1, 1, refusal)) << refusal;    // no such device
  settleAll();
  // Cutting at the first "ran refused" pins the two good outcomes and their order without fixing
  // the wording of the refusal. Only the first route alters a crosspoint, so `told` holds one
  // change.
  EXPECT_EQ(outcomes.substr(0, outcomes.find("ran refused")), "ran ok changed; ran ok; ");
  EXPECT_NE(outcomes.find("ran refused: "), std::string::npos) << outcomes;
  EXPECT_EQ(told, "x7.34=12 ");
  int now = 0;
  net.run([&]() { now = watch->device(7)->crosspoints[33]; });
  EXPECT_EQ(now, 12);
}

TEST_F(RouterWatchTest, each_client_has_its_bound_of_routes_in_flight) {
  gate module;
  // Holding the module thread keeps routes from being carried out, so they stay in flight and the
  // third of client 1 meets the bound of 2. The gate must be released before settleAll(), which
  // would otherwise wait forever.
  session->post([hold = module.hold()](host_session&) { hold(); });
  std::string refusal;
  EXPECT_TRUE(route(1, 7, 1, 2, refusal));
  EXPECT_TRUE(route(1, 7, 2, 3, refusal));
  EXPECT_FALSE(route(1, 7, 3, 4, refusal));
  EXPECT_EQ(refusal, "2 routes of this client wait already");
  EXPECT_TRUE(route(2, 7, 4, 5, refusal)) << "another client has a bound of its own";
  module.release();
  settleAll();
  EXPECT_EQ(outcomes, "ran ok changed; ran ok changed; ran ok changed; ");
  std::size_t flying = 1;
  net.run([&]() { flying = watch->inFlight(1) + watch->inFlight(2); });
  EXPECT_EQ(flying, 0u);
  EXPECT_TRUE(route(1, 7, 3, 4, refusal)) << "the bound frees as routes are carried out";
  settleAll();
}

TEST_F(RouterWatchTest, nothing_is_told_after_stop) {
  watch->stop();
  std::string refusal;
  EXPECT_FALSE(route(1, 7, 1, 2, refusal));
  // This route goes straight to the session, past the stopped watch, so the router does change and
  // an empty `told` shows that the watch kept silent.
  session->route(7, 5, 6).wait();
  settleAll();
  EXPECT_EQ(told, "");
}

}  // namespace
}  // namespace panelhost::testing
