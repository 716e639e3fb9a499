// Glow, the Ember+ tree as BER: nodes, parameters, matrices (with targets, sources,
// connections and labels) and the commands GetDirectory, Subscribe and Unsubscribe, plain
// or qualified (addressed by their whole path). Elements Glow has beside these (functions,
// templates, streams, invocation results) are skipped on reading and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace emberplus {
namespace glow {

using path = std::vector<std::uint32_t>;

std::string toString(const path& p);  // "0.1.2"; "" for the root

// `name` made a valid identifier: each '/' becomes '_', and a '_' goes in front when it does
// not begin with a letter or '_' (so also when it is empty). The same name, the same result.
std::string identifierFor(const std::string& name);

namespace command_number {
constexpr std::int32_t subscribe = 30;
constexpr std::int32_t unsubscribe = 31;
constexpr std::int32_t get_directory = 32;
constexpr std::int32_t invoke = 33;
}  // namespace command_number

namespace field_flags {
constexpr std::int32_t sparse = -2;
constexpr std::int32_t all = -1;
constexpr std::int32_t defaults = 0;
constexpr std::int32_t connections = 5;
}  // namespace field_flags

namespace matrix_type {
constexpr std::int32_t one_to_n = 0;
constexpr std::int32_t one_to_one = 1;
constexpr std::int32_t n_to_n = 2;
}  // namespace matrix_type

namespace addressing_mode {
constexpr std::int32_t linear = 0;
constexpr std::int32_t non_linear = 1;
}  // namespace addressing_mode

namespace connection_operation {
constexpr std::int32_t absolute = 0;
constexpr std::int32_t connect = 1;
constexpr std::int32_t disconnect = 2;
}  // namespace connection_operation

namespace connection_disposition {
constexpr std::int32_t tally = 0;
constexpr std::int32_t modified = 1;
constexpr std::int32_t pending = 2;
constexpr std::int32_t locked = 3;
}  // namespace connection_disposition

namespace parameter_access {
constexpr std::int32_t none = 0;
constexpr std::int32_t read = 1;
constexpr std::int32_t write = 2;
constexpr std::int32_t read_write = 3;
}  // namespace parameter_access

namespace parameter_type {
constexpr std::int32_t integer = 1;
constexpr std::int32_t real = 2;
constexpr std::int32_t string = 3;
constexpr std::int32_t boolean = 4;
}  // namespace parameter_type

// A parameter's value: null, integer, real, text, boolean or octets.
using value = std::variant<std::monostate, std::int64_t, double, std::string, bool,
                           std::vector<std::uint8_t>>;

struct node_contents {
  std::optional<std::string> identifier;
  std::optional<std::string> description;
  std::optional<bool> isRoot;
  std::optional<bool> isOnline;
};

struct parameter_contents {
  std::optional<std::string> identifier;
  std::optional<std::string> description;
  std::optional<glow::value> value;
  std::optional<glow::value> minimum;
  std::optional<glow::value> maximum;
  std::optional<std::int32_t> access;
  std::optional<bool> isOnline;
  std::optional<std::int32_t> type;
};

struct label {
  path basePath;
  std::string description;
};

struct matrix_contents {
  std::optional<std::string> identifier;
  std::optional<std::string> description;
  std::optional<std::int32_t> type;
  std::optional<std::int32_t> addressingMode;
  std::optional<std::int32_t> targetCount;
  std::optional<std::int32_t> sourceCount;
  std::optional<std::int32_t> maximumTotalConnects;
  std::optional<std::int32_t> maximumConnectsPerTarget;
  std::optional<std::vector<label>> labels;
};

struct connection {
  std::int32_t target = 0;
  std::optional<std::vector<std::uint32_t>> sources;  // empty: no source
  std::optional<std::int32_t> operation;
  std::optional<std::int32_t> disposition;
};

enum class element_kind { node, parameter, matrix, command };

struct element {
  element_kind kind = element_kind::node;
  // Qualified elements carry their whole path; plain ones only their number, under the
  // element that holds them.
  bool qualified = false;
  glow::path path;
  std::int32_t number = 0;

  // command
  std::int32_t command = 0;
  std::optional<std::int32_t> dirFieldMask;

  std::optional<node_contents> node;
  std::optional<parameter_contents> parameter;
  std::optional<matrix_contents> matrix;
  // present (possibly empty: "no children") when the provider sent the collection
  std::optional<std::vector<element>> children;
  std::optional<std::vector<std::int32_t>> targets;
  std::optional<std::vector<std::int32_t>> sources;
  std::optional<std::vector<connection>> connections;

  // The element's own path, under `parent` for a plain one.
  glow::path fullPath(const glow::path& parent) const;
};

struct root {
  std::vector<element> elements;
};

// Bounds on what one message may hold; past them decoding fails.
struct limits {
  std::size_t maxElements = 1u << 20;    // elements of every kind in one message
  std::size_t maxCollection = 1u << 16;  // targets, sources, connections, labels, children
  std::size_t maxPath = 32;              // parts of a path
  std::size_t maxSourcesPerConnection = 1u << 16;
  std::size_t maxText = 1u << 16;  // bytes of one text
};

struct decode_result {
  bool ok = false;
  glow::root root;
  std::string error;        // "at byte N: what" when !ok
  std::size_t offset = 0;   // of the fault
  std::size_t skipped = 0;  // elements of kinds not read (functions, templates, ...)
};

decode_result decode(const std::uint8_t* data, std::size_t size, const limits& bounds = limits());
std::vector<std::uint8_t> encode(const root& message);

// Calls `visit` for every element of `message`, depth first, with its whole path.
void forEach(const root& message,
             const std::function<void(const path& where, const element& e)>& visit);

// Builders for what a consumer sends.
element makeCommand(std::int32_t number);
// A command on the element at `where` ({} for the root), which is a node or a matrix.
root commandAt(const path& where, element_kind kind, std::int32_t number);
// Sets connections on the matrix at `where`.
root connectionsAt(const path& where, std::vector<connection> connections);

}  // namespace glow
}  // namespace emberplus
