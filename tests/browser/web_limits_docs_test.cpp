// docs/web.md's table of what a client can hold of the server gives the server's own limits:
// each figure of the table, written from the defaults, is in it, so that a limit changed in
// the code and not in the docs fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "panelhost/action_body.h"
#include "panelhost/text_rules.h"
#include "panelhost/web_server.h"

namespace panelhost {
namespace {

std::string seconds(std::chrono::milliseconds ms) {
  return std::to_string(ms.count() / 1000) + " s";
}

TEST(WebDocs, TheTableOfLimitsGivesTheServersOwn) {
  std::ifstream page(VUR_DOCS_DIR "/web.md");
  ASSERT_TRUE(page) << VUR_DOCS_DIR "/web.md";
  std::string table;  // the first column of each row
  bool inTable = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind("| Limit | Beyond it |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) {
      continue;
    }
    if (line.rfind("| ", 0) != 0) {
      break;
    }
    table += line.substr(2, line.find(" | ", 2) - 2) + "\n";
  }
  ASSERT_FALSE(table.empty()) << "no table of limits in docs/web.md";

  const web_limits limits;
  const std::vector<std::string> figures = {
      "body " + detail::byteSize(limits.request.maxBody) + ", however framed",
      std::to_string(limits.request.maxHeaders) + " header lines, " +
          detail::byteSize(limits.request.maxHeadBytes) +
          " for the request line and headers together",
      seconds(limits.headDeadline) + " for a request's headers",
      seconds(limits.bodyDeadline) + " more for its body",
      seconds(limits.idleTimeout) + " for a kept-alive connection",
      "JSON nested " + std::to_string(kMaxActionDepth) + " deep",
      std::to_string(limits.maxStreams) + " open event streams",
      std::to_string(limits.maxConnections) + " connections, streams included",
      std::to_string(limits.maxPendingActions) + " actions waiting for the module or running in it",
      "an action the module thread has not taken " + seconds(limits.runWithin) +
          " after it arrived",
      "an action that runs and has not come back " + seconds(limits.actionWait) +
          " after it arrived",
  };
  for (const std::string& figure : figures) {
    EXPECT_NE(table.find(figure), std::string::npos)
        << "docs/web.md's table of limits does not say \"" << figure << "\":\n"
        << table;
  }
}

}  // namespace
}  // namespace panelhost
