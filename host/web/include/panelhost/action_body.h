// The body of an operator's action (POST /api/choose, /press, /route): a flat JSON object
// read without recursion, so that nesting, duplicate keys and long values are refused with
// a short reason instead of reaching the panel.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace panelhost {

// A body that cannot be an action: answered 400 with `message`.
struct bad_request {
  std::string message;
};

constexpr int kMaxActionDepth = 8;  // an action needs 1

// The body as a JSON object; throws bad_request when `contentType` is not application/json
// or the body is not JSON, nests deeper than kMaxActionDepth, repeats a key or is not an
// object.
nlohmann::json parseActionBody(const std::string& contentType, const std::string& body);

// Field `name` of an action body; throws bad_request when missing or of another type.
std::string stringField(const nlohmann::json& body, const char* name);
int intField(const nlohmann::json& body, const char* name);

}  // namespace panelhost
