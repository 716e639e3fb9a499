#include "panelhost/action_body.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "panelhost/http_request.h"

namespace panelhost {
namespace {

using json = nlohmann::json;

// Builds the value as nlohmann's own DOM reader does, but keeps count of the nesting and
// of each object's keys.
class action_reader : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t&) override { return refuse("the body is not JSON"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (open_.back()->contains(name))
      return refuse("the key \"" + shortPrefix(name) + "\" is given twice");
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    return refuse("the body is not JSON (at byte " + std::to_string(position) + ")");
  }

 private:
  bool refuse(std::string message) {
    if (error.empty())
      error = std::move(message);
    return false;
  }
  json* place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    if (open_.size() == kMaxActionDepth) {
      return refuse("the body nests deeper than " + std::to_string(kMaxActionDepth) + " levels");
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<json*> open_;  // the containers being filled, outermost first
  std::string key_;
};

// What a wrong value was, without dumping it whole.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "the text \"" + shortPrefix(value.get_ref<const std::string&>()) + "\"";
    default:
      return value.dump();  // a number, true, false or null: short
  }
}

}  // namespace

json parseActionBody(const std::string& contentType, const std::string& body) {
  // Only a page of this server (or a deliberate client) sends JSON: another web site can
  // post plain forms to a loopback address without asking, but not this content type.
  if (!isMediaType(contentType, "application/json")) {
    throw bad_request{"send the body as application/json, not \"" + shortPrefix(contentType) +
                      "\""};
  }
  action_reader reader;
  if (!json::sax_parse(body, &reader) || !reader.error.empty()) {
    throw bad_request{reader.error.empty() ? "the body is not JSON" : reader.error};
  }
  if (!reader.root.is_object())
    throw bad_request{"the body must be a JSON object"};
  return std::move(reader.root);
}

std::string stringField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end())
    throw bad_request{std::string("missing \"") + name + "\""};
  if (!it->is_string())
    throw bad_request{std::string("\"") + name + "\" must be a text, not " + describe(*it)};
  return it->get<std::string>();
}

int intField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end())
    throw bad_request{std::string("missing \"") + name + "\""};
  if (!it->is_number_integer()) {
    throw bad_request{std::string("\"") + name + "\" must be a whole number, not " + describe(*it)};
  }
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      throw bad_request{std::string("\"") + name + "\" is out of range"};
    }
    return static_cast<int>(it->get<std::uint64_t>());
  }
  std::int64_t value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw bad_request{std::string("\"") + name + "\" is out of range"};
  }
  return static_cast<int>(value);
}

}  // namespace panelhost
