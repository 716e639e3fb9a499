#include "panelhost/action_body.h"

#include <limits>

#include "panelhost/http_request.h"
#include "panelhost/strict_json.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxReasonBytes = 150;

// What a wrong value was, without dumping it whole.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "the text " + detail::inQuotes(value.get_ref<const std::string&>());
    default:
      return value.dump();  // a number, true, false or null: short
  }
}

}  // namespace

json parseActionBody(const std::string& contentType, const std::string& body) {
  // Only a page of this server (or a deliberate client) sends JSON: another web site can
  // post plain forms to a loopback address without asking, but not this content type.
  if (!isMediaType(contentType, "application/json")) {
    throw bad_request{"send the body as application/json, not " + detail::inQuotes(contentType)};
  }
  json root;
  detail::json_fault fault;
  if (!parseStrictJson(body, static_cast<std::size_t>(kMaxActionDepth), root, fault)) {
    const auto [line, column] = detail::lineAndColumn(body, fault.offset);
    // The parser's reason can be long; an answer stays a short line.
    throw bad_request{"the body at " + std::to_string(line) + ":" + std::to_string(column) + ": " +
                      detail::clipped(fault.what, kMaxReasonBytes)};
  }
  if (!root.is_object()) {
    throw bad_request{"the body must be a JSON object"};
  }
  return root;
}

std::string stringField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) {
    throw bad_request{std::string("missing \"") + name + "\""};
  }
  if (!it->is_string()) {
    throw bad_request{std::string("\"") + name + "\" must be a text, not " + describe(*it)};
  }
  return it->get<std::string>();
}

int intField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) {
    throw bad_request{std::string("missing \"") + name + "\""};
  }
  if (!it->is_number_integer()) {
    throw bad_request{std::string("\"") + name + "\" must be a whole number, not " + describe(*it)};
  }
  int value = 0;
  if (!detail::wholeNumberIn(*it, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                             value)) {
    throw bad_request{std::string("\"") + name + "\" is out of range"};
  }
  return value;
}

}  // namespace panelhost
