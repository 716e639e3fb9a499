// A whole operator session, from loading the module to deleting the panel, against the
// complete command transcript.
#include <gtest/gtest.h>

#include "module_harness.h"

namespace moduletest {
namespace {

TEST(OperatorSession, FromLoadToDelete) {
  const char* low = "TP 'statesheet=ZQ_TakeLow' '1' 'Take'";
  const char* high = "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'";
  const std::vector<std::string> reset = {
      "TP 'select=-1' '1' 'Sources'",   "TP 'select=-1' '1' 'Destinations'",
      "TP 'text=-' '1' 'Old'",          "TP 'text=-' '1' 'New'",
      "TP 'text=-' '1' 'Did'",          "TP 'text=---' '1' 'OldSrcName'",
      "TP 'text=---' '1' 'NewSrcName'", "TP 'text=---' '1' 'DestName'"};

  router_host host;
  {
    loaded_module module(&host);
    ASSERT_TRUE(module.ok());
    apply(module,
          {// the router answers the poll
           revertive(7, 34, 5, "Camera 5"), revertive(7, 35, 6, "Camera 6"),
           // choose, arm, let it flash a little, route
           choose("Sources", 12), choose("Destinations", 34), tick(1), tick(1), tick(1),
           press("Take"),
           // the router confirms; the host asks what the panel offers
           revertive(7, 34, 12, "Camera 12"), query(std::string("return=all")),
           // choose again: the new crosspoint shows; let the flashing run out, then clear
           choose("Destinations", 34), choose("Sources", 7), tick(1), tick(1), tick(1), tick(1),
           tick(1), tick(1), tick(1), tick(1), tick(1), tick(1), press("Clear"), destroyPanel()});
  }
  const std::vector<std::string> expected = seq<std::string>({
      {"PS '1' 'vur_orvel.vexa_ui'", "CD '1' 'Take'", "SD 'VUR SDI Router'", "RR 7 1 128",
       "RP 7 1 128"},
      {"TP 'text=12' '1' 'New'", "RN 7 0 12", "TP 'text=Src 12' '1' 'NewSrcName'"},
      {"TP 'text=34' '1' 'Did'", "RN 7 1 34", "TP 'text=Dst 34' '1' 'DestName'",
       "TP 'text=5' '1' 'Old'", "RN 7 0 5", "TP 'text=Src 5' '1' 'OldSrcName'", "CE '1' 'Take'",
       "ET 1 1000"},
      {low, high, low},
      {high, "CD '1' 'Take'", "ET 1", "RC 7 12 34 ',' 0"},
      reset,
      {"TP 'text=34' '1' 'Did'", "RN 7 1 34", "TP 'text=Dst 34' '1' 'DestName'",
       "TP 'text=12' '1' 'Old'", "RN 7 0 12", "TP 'text=Src 12' '1' 'OldSrcName'"},
      {"TP 'text=7' '1' 'New'", "RN 7 0 7", "TP 'text=Src 7' '1' 'NewSrcName'", "CE '1' 'Take'",
       "ET 1 1000"},
      {low, high, low, high, low, high, low, high, low, high, "ET 1", "CD '1' 'Take'"},
      reset,
      {"AS"},
  });
  EXPECT_EQ(lines(host.transcript()), lines(expected));
}

}  // namespace
}  // namespace moduletest
