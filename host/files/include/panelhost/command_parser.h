// Reads the command texts a panel module sends to its host.
#pragma once

#include <string>

namespace panelhost {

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

}  // namespace panelhost
