// The host's side of each command, driven as the module drives it (hostCommand), with no
// module loaded.
#include <gtest/gtest.h>

#include <string>

#include "panelhost/simulated_host.h"

namespace panelhost {
namespace {

class SimulatedHostTest : public ::testing::Test {
 protected:
  SimulatedHostTest() : host(defaultRouterConfig()) {}

  // Sends a command; returns the reply (copied) and hands a read reply back as the module
  // does.
  std::string send(const std::string& text, bool* replied = nullptr) {
    char* reply = host.hostCommand(text.c_str(), kHostCommandExecute);
    if (replied != nullptr)
      *replied = reply != nullptr;
    const std::string copy = reply != nullptr ? reply : "";
    const std::string code = text.substr(0, 2);
    if (reply != nullptr && code != "PS")
      host.hostCommand(reply, kHostCommandRelease);
    return copy;
  }
  void show() {
    bool replied = false;
    send(std::string("PS '1' '") + VUR_LAYOUT_PATH + "'", &replied);
    ASSERT_TRUE(replied);
  }
  std::string lastWarning() const {
    return host.warnings().empty() ? std::string() : host.warnings().back().text;
  }

  simulated_host host;
};

TEST_F(SimulatedHostTest, ps_shows_the_layout_and_fills_the_lists) {
  show();
  ASSERT_TRUE(host.layoutShown());
  EXPECT_EQ(host.panel(), "1");
  control_state* sources = host.control("Sources");
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->items.size(), 128u);
  EXPECT_EQ(sources->items[11], "Camera 12");
  EXPECT_EQ(host.control("Destinations")->items[33], "Record 2");
  EXPECT_FALSE(host.control("Take")->enabled);
  EXPECT_TRUE(host.warnings().empty());
}

TEST_F(SimulatedHostTest, ps_of_a_missing_or_faulty_layout_answers_null_and_says_where) {
  bool replied = true;
  send("PS '1' 'no/such/panel.vexa_ui'", &replied);
  EXPECT_FALSE(replied);
  EXPECT_NE(lastWarning().find("no/such/panel.vexa_ui: cannot open the file"), std::string::npos)
      << lastWarning();
  EXPECT_FALSE(host.layoutShown());
}

TEST_F(SimulatedHostTest, controls_take_properties_and_answer_them) {
  show();
  send("TP 'text=12' '1' 'New'");
  send("TP 'statesheet=ZQ_TakeLow' '1' 'Take'");
  send("CE '1' 'Take'");
  EXPECT_EQ(host.control("New")->properties["text"], "12");
  EXPECT_TRUE(host.control("Take")->enabled);
  EXPECT_EQ(send("TG '1' 'New' 'text'"), "text=12");
  EXPECT_EQ(send("TG '1' 'Take' 'statesheet'"), "statesheet=ZQ_TakeLow");
  EXPECT_EQ(send("TG '1' 'New' 'value'"), "value=");
  send("CD '1' 'Take'");
  EXPECT_FALSE(host.control("Take")->enabled);
  EXPECT_TRUE(host.warnings().empty());
  EXPECT_EQ(host.outstandingReplies(), 0u);
}

TEST_F(SimulatedHostTest, commands_naming_what_is_not_there_are_noted_and_answer_null) {
  const struct {
    const char* text;
    const char* warning;
  } cases[] = {
      {"TP 'text=1' '1' 'Nope'", "TP names no control of the layout: 'Nope'"},
      {"CE '2' 'Take'", "CE names panel '2'"},
      {"TG '1' 'Nope' 'text'", "TG names no control"},
      {"TP 'statesheet=Blue' '1' 'Take'", "statesheet 'Blue'"},
      {"RC 9 1 1 ',' 0", "RC names device 9"},
      {"RC 7 0 34 ',' 0", "source 0 is not within 1 to 128"},
      {"RR 7 1 129", "RR range 1 to 129"},
      {"RP 8 1 2", "RP names device 8"},
      {"ET 1 -5", "negative interval"},
      {"XX 1", "malformed command \"XX 1\": unknown command 'XX'"},
      {"RN 7 0 x", "malformed command \"RN 7 0 x\""},
  };
  show();
  for (const auto& c : cases) {
    bool replied = true;
    send(c.text, &replied);
    EXPECT_FALSE(replied) << c.text;
    EXPECT_NE(lastWarning().find(c.warning), std::string::npos)
        << c.text << " -> " << lastWarning();
  }
  EXPECT_FALSE(host.hasPending());
}

TEST_F(SimulatedHostTest, look_ups_answer_from_the_router) {
  show();
  bool replied = false;
  EXPECT_EQ(send("SD 'VUR SDI Router'"), "7");
  send("SD 'Other Router'", &replied);
  EXPECT_FALSE(replied);
  EXPECT_EQ(send("RN 7 0 12"), "Camera 12");
  EXPECT_EQ(send("RN 7 1 34"), "Record 2");
  for (const char* unknown : {"RN 7 0 0", "RN 7 0 129", "RN 7 2 1", "RN 8 0 1"}) {
    send(unknown, &replied);
    EXPECT_FALSE(replied) << unknown;
  }
  EXPECT_EQ(send("XI '1' 'N'"), "New,NewSrcName");
  EXPECT_EQ(send("XI '1' ''"),
            "Sources,Destinations,New,NewSrcName,Did,DestName,Old,OldSrcName,Take,Clear");
  send("XI '1' 'alm_'", &replied);
  EXPECT_FALSE(replied);
  EXPECT_TRUE(host.warnings().empty());
}

TEST_F(SimulatedHostTest, routes_owe_revertives_only_for_registered_destinations) {
  send("RC 7 12 34 ',' 0");
  EXPECT_FALSE(host.hasPending());
  EXPECT_EQ(host.routers().byNumber(7)->crosspoints[33], 12);

  send("RR 7 30 40");
  send("RC 7 5 34 ',' 0");
  send("RC 7 5 41 ',' 0");
  auto owed = host.takePending();
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].device, 7);
  EXPECT_EQ(owed[0].index, 34);
  EXPECT_EQ(owed[0].value, 5);
  EXPECT_EQ(owed[0].text, "Camera 5");

  // Without 'ADD' a registration replaces the device's earlier ones; with it, it adds.
  send("RR 7 41 41");
  send("RC 7 6 34 ',' 0");
  EXPECT_FALSE(host.hasPending());
  send("RR 7 34 34 'ADD'");
  std::string error;
  ASSERT_TRUE(host.routeAsOtherPanel(7, 7, 34, error)) << error;
  ASSERT_TRUE(host.routeAsOtherPanel(7, 7, 41, error)) << error;
  EXPECT_EQ(host.takePending().size(), 2u);

  // A poll reports every destination of its range, registered or not.
  send("RP 7 1 3");
  owed = host.takePending();
  ASSERT_EQ(owed.size(), 3u);
  EXPECT_EQ(owed[2].index, 3);
  EXPECT_EQ(owed[2].value, 3);
  EXPECT_EQ(owed[2].text, "Camera 3");
}

TEST_F(SimulatedHostTest, timers_start_restart_stop_and_fall_due_in_order) {
  send("ET 1 1000");
  send("ET 2 300");
  EXPECT_EQ(host.timerInterval(1), 1000);
  int id = 0;
  EXPECT_FALSE(host.takeDueTimer(299, id));
  std::vector<std::pair<int, std::int64_t>> ticks;
  while (host.takeDueTimer(1000, id))
    ticks.emplace_back(id, host.now());
  EXPECT_EQ(ticks,
            (std::vector<std::pair<int, std::int64_t>>{{2, 300}, {2, 600}, {2, 900}, {1, 1000}}));

  // A restart counts a whole interval from now.
  host.setNow(1500);
  send("ET 1 1000");
  EXPECT_EQ(host.nextDue(), std::optional<std::int64_t>(1200));  // timer 2
  send("ET 2");
  EXPECT_EQ(host.nextDue(), std::optional<std::int64_t>(2500));
  send("ET 1 0");
  EXPECT_EQ(host.timerInterval(1), -1);
  EXPECT_FALSE(host.nextDue().has_value());
}

TEST_F(SimulatedHostTest, every_command_is_recorded_with_its_reply_and_cause) {
  host.setCause("start-up");
  send("SD 'VUR SDI Router'");
  host.setCause("choose Sources 12");
  send("XX");
  ASSERT_EQ(host.commands().size(), 2u);
  EXPECT_EQ(host.commands()[0].text, "SD 'VUR SDI Router'");
  EXPECT_TRUE(host.commands()[0].replied);
  EXPECT_EQ(host.commands()[0].reply, "7");
  EXPECT_EQ(host.commands()[0].cause, "start-up");
  EXPECT_EQ(host.commands()[1].sequence, 2u);
  EXPECT_FALSE(host.commands()[1].replied);
  EXPECT_EQ(host.commands()[1].cause, "choose Sources 12");
}

TEST_F(SimulatedHostTest, replies_are_the_hosts_until_handed_back_once) {
  char* reply = host.hostCommand("RN 7 0 1", kHostCommandExecute);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(host.outstandingReplies(), 1u);
  host.hostCommand(reply, kHostCommandRelease);
  EXPECT_EQ(host.outstandingReplies(), 0u);
  EXPECT_TRUE(host.warnings().empty());
  host.hostCommand(nullptr, kHostCommandRelease);  // a null is ignored
  EXPECT_TRUE(host.warnings().empty());
  char foreign[] = "x";
  host.hostCommand(foreign, kHostCommandRelease);
  EXPECT_NE(lastWarning().find("never gave"), std::string::npos);
  host.hostCommand("AS", 3);
  EXPECT_NE(lastWarning().find("code 3"), std::string::npos);
}

}  // namespace
}  // namespace panelhost
