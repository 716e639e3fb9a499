// The reader of an action's body on arbitrary bytes, with a Content-Type the first byte
// picks: it never crashes, a refusal is a short message, and what it accepts is an object
// nested no deeper than the limit that nlohmann's own reader reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "panelhost/action_body.h"

namespace {

int depth(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) {
      deepest = std::max(deepest, depth(item));
    }
    return deepest + 1;
  }
  return 0;
}

void checkMessage(const panelhost::bad_request& e) {
  FUZZ_CHECK(!e.message.empty() && e.message.size() < 200, "message of %zu bytes: %.200s",
             e.message.size(), e.message.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const types[] = {"application/json", "application/json; charset=utf-8",
                                      "application/jsonp", "text/plain"};
  vur_fuzz::byte_reader reader(data, size);
  const unsigned pick = reader.pick(5);
  const std::string type = pick < 4 ? std::string(types[pick]) : reader.text();
  std::string body;
  while (!reader.empty()) {
    body += static_cast<char>(reader.byte());
  }
  nlohmann::json value;
  try {
    value = panelhost::parseActionBody(type, body);
  } catch (const panelhost::bad_request& e) {
    checkMessage(e);
    return 0;
  }
  FUZZ_CHECK(value.is_object(), "accepted %s", value.type_name());
  FUZZ_CHECK(depth(value) <= panelhost::kMaxActionDepth, "nested %d deep", depth(value));
  const nlohmann::json plain = nlohmann::json::parse(body, nullptr, false);
  FUZZ_CHECK(plain == value, "nlohmann reads it otherwise");
  for (const char* field : {"control", "value", "device", "source", "dest"}) {
    try {
      panelhost::stringField(value, field);
    } catch (const panelhost::bad_request& e) {
      checkMessage(e);
    }
    try {
      panelhost::intField(value, field);
    } catch (const panelhost::bad_request& e) {
      checkMessage(e);
    }
  }
  return 0;
}
