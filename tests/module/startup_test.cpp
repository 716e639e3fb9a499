// Loading the panel: what the host sees from inside the factory call, and from the delete.
#include <gtest/gtest.h>

#include <ostream>

#include "module_harness.h"

namespace moduletest {
namespace {

template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

struct startup_case {
  const char* name;
  router_answers router;
  const char* basePath;
  std::vector<std::string> expected;
};

void PrintTo(const startup_case& c, std::ostream* os) {
  *os << c.name;
}

class Startup : public ::testing::TestWithParam<startup_case> {};

TEST_P(Startup, SendsTheStartupCommandsInOrder) {
  const startup_case& c = GetParam();
  router_host host(c.router);
  loaded_module module(&host, c.basePath);
  ASSERT_TRUE(module.ok());
  EXPECT_EQ(lines(host.transcript()), lines(c.expected));
}

const std::vector<std::string> kRouterSeven = {"PS '1' 'vur_orvel.vexa_ui'", "CD '1' 'Take'",
                                               "SD 'VUR SDI Router'", "RR 7 1 128", "RP 7 1 128"};
const std::vector<std::string> kNoRouter = {"PS '1' 'vur_orvel.vexa_ui'", "CD '1' 'Take'",
                                            "SD 'VUR SDI Router'"};

INSTANTIATE_TEST_SUITE_P(
    Module, Startup,
    ::testing::Values(startup_case{"RouterFound", {}, "", kRouterSeven},
                      startup_case{"NoRouterReply", {nullptr, true}, "", kNoRouter},
                      // The second number of the reply is not the device.
                      startup_case{"ReplyWithTwoNumbers",
                                   {"12 3", true},
                                   "",
                                   {"PS '1' 'vur_orvel.vexa_ui'", "CD '1' 'Take'",
                                    "SD 'VUR SDI Router'", "RR 12 1 128", "RP 12 1 128"}},
                      // A reply that does not start with a number names no device.
                      startup_case{"ReplyWithoutLeadingNumber", {" 7", true}, "", kNoRouter},
                      startup_case{"RouterReportsDeviceZero", {"0", true}, "", kNoRouter},
                      startup_case{"BasePathBeforeLayout",
                                   {},
                                   "/opt/vur/panels",
                                   {"PS '1' '/opt/vur/panels/vur_orvel.vexa_ui'", "CD '1' 'Take'",
                                    "SD 'VUR SDI Router'", "RR 7 1 128", "RP 7 1 128"}},
                      // A base path that ends in a separator gets no second one.
                      startup_case{"BasePathWithTrailingSlash",
                                   {},
                                   "/opt/vur/",
                                   {"PS '1' '/opt/vur/vur_orvel.vexa_ui'", "CD '1' 'Take'",
                                    "SD 'VUR SDI Router'", "RR 7 1 128", "RP 7 1 128"}}),
    rowName<startup_case>);

// What the panel sends when the host deletes it, from whatever state it is in: the panel
// stops no timer and disables nothing; the host hears "AS" and nothing after it.
struct teardown_case {
  const char* name;
  std::vector<step> given;
};

void PrintTo(const teardown_case& c, std::ostream* os) {
  *os << c.name;
}

class Teardown : public ::testing::TestWithParam<teardown_case> {};

TEST_P(Teardown, SendsOnlyAS) {
  router_host host;
  loaded_module module(&host);
  ASSERT_TRUE(module.ok());
  apply(module, GetParam().given);
  host.clearTranscript();
  module.destroy();
  EXPECT_EQ(lines(host.transcript()), lines({"AS"}));
}

INSTANTIATE_TEST_SUITE_P(
    Module, Teardown,
    ::testing::Values(
        teardown_case{"Idle", {}},
        teardown_case{"WhileTakeFlashes", {choose("Sources", 12), choose("Destinations", 34)}},
        teardown_case{"MidwayThroughTheFlashing",
                      {choose("Sources", 12), choose("Destinations", 34), tick(1), tick(1)}},
        teardown_case{"AfterARoute",
                      {choose("Sources", 12), choose("Destinations", 34), press("Take")}}),
    rowName<teardown_case>);

// Without a host the panel is still created, takes every kind of event and is deleted; the
// query answers stay null.
TEST(ModuleWithoutHost, TakesEveryEventAndSendsNothing) {
  loaded_module module(nullptr, "/opt/vur");
  ASSERT_TRUE(module.ok());
  apply(module, {choose("Sources", 12), choose("Destinations", 34), tick(1), tick(3),
                 revertive(0, 34, 12, "Camera 3"), press("Take"), press("Clear"),
                 query(std::string("return=all")), query(std::nullopt), destroyPanel()});
}

}  // namespace
}  // namespace moduletest
