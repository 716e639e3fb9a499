// The command language a panel module speaks to its host: one row per command word, with
// its syntax, how its fields are read and written, and whether its reply is lent to the
// module. The simulator's host, validate's host, the recorder and the fuzzer all go through
// these rows; a new command is one row here (and one handler in each host).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace panelhost {

// In the order of the rows of commandForms(); script_stopped stays the last kind.
enum class command_kind {
  text_put,             // TP 'property=value' 'panel' 'control' (or a whole text 'text')
  text_get,             // TG 'panel' 'control' 'property'
  control_enable,       // CE 'panel' 'control'
  control_disable,      // CD 'panel' 'control'
  panel_show,           // PS 'panel' 'path' ['extra']
  list_controls,        // XI 'panel' 'selector'
  device_lookup,        // SD 'name'
  route,                // RC device source destination ',text' flag
  name_lookup,          // RN device database index
  revertives_register,  // RR device first last ['ADD']
  revertives_poll,      // RP device first last
  timer,                // ET id [interval]
  script_stopped,       // AS
};

inline constexpr std::size_t kCommandKinds =
    static_cast<std::size_t>(command_kind::script_stopped) + 1;

constexpr std::size_t kindIndex(command_kind kind) {
  return static_cast<std::size_t>(kind);
}

// True when `rows` (of any type with a `kind`) hold one row for each kind, in kind order: a
// host's table of handlers is checked with it at compile time, so that a kind left out (a
// row value-initialised at the end of the array) does not compile.
template <typename Row, std::size_t count>
constexpr bool everyKindOnce(const std::array<Row, count>& rows) {
  if (count != kCommandKinds) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (kindIndex(rows[i].kind) != i) {
      return false;
    }
  }
  return true;
}

struct host_command {
  command_kind kind = command_kind::script_stopped;
  std::string panel;
  std::string control;
  // TP: the property and its value (a text without "=" sets "text" to the whole text);
  // TG: the property asked for.
  std::string property;
  std::string value;
  std::string path;       // PS
  std::string extra;      // PS, empty when absent
  std::string selector;   // XI
  std::string name;       // SD
  std::string routeText;  // RC: what follows the comma inside the quotes
  bool routeFlag = false;
  int device = 0;
  int database = 0;  // RN
  int index = 0;     // RN
  int first = 0;     // RR, RP; RC: source
  int last = 0;      // RR, RP; RC: destination
  bool add = false;  // RR 'ADD'
  int timerId = 0;
  bool hasInterval = false;  // ET id interval: start or restart; ET id: stop
  int intervalMs = 0;
};

// A command text refused by a reader: what is wrong, e.g. "RN: index is not a number: \"x\"".
struct command_refusal {
  std::string why;
};

struct command_form {
  command_kind kind;
  const char* word;    // the two letters the text begins with
  const char* syntax;  // the whole form, as docs/host-commands.md lists it
  bool takesFields;    // false: the word alone (AS)
  // Reads the fields after the word and its blank into `out` (kind already set); throws
  // command_refusal. Only parseCommand calls it.
  void (*read)(std::string_view fields, host_command& out);
  // Appends the fields of `c` as the module writes them, each after a blank.
  void (*write)(const host_command& c, std::string& out);
  // The reply is lent to the module until it hands it back with code 5; the others stay
  // the host's. The boundary's rule (vexaReplyHandedBack) for this word.
  bool lent;
};

// Every command, in the order of command_kind.
const std::array<command_form, kCommandKinds>& commandForms();
// The row of `kind`; aborts for a kind without one.
const command_form& commandForm(command_kind kind);

struct parse_result {
  bool ok = false;
  host_command command;
  std::string error;  // when !ok: what is wrong, e.g. "RN: index is not a number: \"x\""
};

// Never throws. Quoted fields hold any text; TP, TG, CE and CD are read from the right, so
// the panel and control fields are the last quoted ones and quotes inside TP's first field
// (e.g. a name from the router such as O'Brien) stay part of that field. Numbers are signed
// decimal integers that fit in 32 bits. A null text is malformed.
parse_result parseCommand(const char* text);

// The text a module sends for `c`: what parseCommand reads back as `c` (PS with a quote in
// a field excepted: such a text is ambiguous, and a module never sends one).
std::string writeCommand(const host_command& c);

}  // namespace panelhost
