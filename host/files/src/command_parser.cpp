/*
 * Turns one command text into a host_command, or into an error message when its form is wrong. The
 * first two characters choose a branch, which splits the remainder either into quoted fields taken
 * from the right or into words at blanks, and fills only the members that command uses. The
 * helpers report a malformed text by throwing, and parseCommand turns that into a failed result at
 * the single way out. Numbers are checked for form only; no range or order between them is tested
 * here.
 */
#include "panelhost/command_parser.h"

#include <string_view>
#include <vector>

#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// Thrown by the helpers and caught in parseCommand. It does not derive from std::exception, so it
// needs its own handler there.
struct parse_failure {
  std::string why;
};

// Splits `rest` at single blanks into unquoted fields.
std::vector<std::string_view> words(std::string_view rest) {
  // The views point into the caller's text, so they may be used only while that text lives.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The test is <= so that a trailing blank still yields a last, empty field: "7 " gives "7" and
  // "". Two blanks in a row likewise give an empty field between them, which counts towards the
  // number of fields.
  while (start <= rest.size()) {
    const std::size_t blank = rest.find(' ', start);
    if (blank == std::string_view::npos) {
      out.push_back(rest.substr(start));
      break;
    }
    out.push_back(rest.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// Reads `count` quoted fields from the right of `rest` ('a' 'b' 'c'): each field but the
// first ends at the quote before " '" nearest the end, so only the first (leftmost) field
// may hold quotes itself.
bool quotedFromRight(std::string_view rest, std::size_t count, std::vector<std::string>& out,
                     std::string& why) {
  // Sized up front because the fields are filled from last to first. `count` must be at least 1,
  // since out[0] is written at the end.
  out.assign(count, std::string());
  std::string_view left = rest;
  for (std::size_t n = count; n > 1; --n) {
    if (left.size() < 2 || left.back() != '\'') {
      why = "field " + std::to_string(n) + " is not a quoted text";
      return false;
    }
    left.remove_suffix(1);
    const std::size_t open = left.rfind(" '");
    // The last quote left must be the one that opens this field. If another follows it, as in
    // 'it's', the field holds a quote itself and is refused; only field 1 may do that.
    const std::size_t quote = left.rfind('\'');
    if (open == std::string_view::npos || quote != open + 1) {
      why = "field " + std::to_string(n) + " is not a quoted text";
      return false;
    }
    out[n - 1] = std::string(left.substr(open + 2));
    left = left.substr(0, open);
  }
  // The size test keeps a lone quote from passing as both the opening and the closing one.
  if (left.size() < 2 || left.front() != '\'' || left.back() != '\'') {
    why = count == 1 ? "the field is not a quoted text" : "field 1 is not a quoted text";
    return false;
  }
  out[0] = std::string(left.substr(1, left.size() - 2));
  return true;
}

// Throwing form of quotedFromRight: CE 'a' b fails with "CE: field 2 is not a quoted text
// (expected 2 quoted fields)".
std::vector<std::string> quoted(std::string_view code, std::string_view rest, std::size_t count) {
  std::vector<std::string> fields;
  std::string why;
  if (!quotedFromRight(rest, count, fields, why)) {
    throw parse_failure{std::string(code) + ": " + why + " (expected " + std::to_string(count) +
                        " quoted fields)"};
  }
  return fields;
}

int number(std::string_view code, const char* what, std::string_view field) {
  int value = 0;
  if (!detail::parseDecimal(field, value)) {
    throw parse_failure{std::string(code) + ": " + what +
                        " is not a number: " + detail::inQuotes(std::string(field))};
  }
  return value;
}

void needWords(std::string_view code, const std::vector<std::string_view>& fields,
               std::size_t least, std::size_t most, const char* shape) {
  if (fields.size() < least || fields.size() > most) {
    throw parse_failure{std::string(code) + ": expected " + shape};
  }
}

host_command parse(std::string_view text) {
  host_command c;
  if (text.size() < 2) {
    throw parse_failure{"too short for a command"};
  }
  const std::string_view code = text.substr(0, 2);
  std::string_view rest;
  if (text.size() > 2) {
    if (text[2] != ' ') {
      throw parse_failure{"no blank after the command code"};
    }
    rest = text.substr(3);
  }
  // True only for the bare two-letter code. A code followed by one blank has an empty `rest` but
  // is not `noFields`, so requireFields tests both, and AS with a trailing blank is refused.
  const bool noFields = text.size() == 2;
  auto requireFields = [&]() {
    if (noFields || rest.empty()) {
      throw parse_failure{std::string(code) + ": no fields"};
    }
  };

  if (code == "TP") {
    requireFields();
    c.kind = command_kind::text_put;
    const auto f = quoted(code, rest, 3);
    // Split at the first "=", so the value may hold more of them: 'a=b=c' sets property "a" to
    // "b=c".
    const std::size_t eq = f[0].find('=');
    if (eq == std::string::npos) {
      c.property = "text";
      c.value = f[0];
    } else {
      c.property = f[0].substr(0, eq);
      c.value = f[0].substr(eq + 1);
    }
    c.panel = f[1];
    c.control = f[2];
  } else if (code == "TG") {
    requireFields();
    c.kind = command_kind::text_get;
    const auto f = quoted(code, rest, 3);
    c.panel = f[0];
    c.control = f[1];
    c.property = f[2];
  } else if (code == "CE" || code == "CD") {
    requireFields();
    c.kind = code == "CE" ? command_kind::control_enable : command_kind::control_disable;
    const auto f = quoted(code, rest, 2);
    c.panel = f[0];
    c.control = f[1];
  } else if (code == "PS") {
    requireFields();
    c.kind = command_kind::panel_show;
    // The panel is the first field; the path runs to the last quote, unless a third field
    // follows it.
    if (rest.size() < 2 || rest[0] != '\'') {
      throw parse_failure{"PS: the panel is not quoted"};
    }
    // The search starts past the opening quote, so an empty panel ('' 'path') is still found, with
    // `close` at 1.
    const std::size_t close = rest.find("' '", 1);
    if (close == std::string_view::npos) {
      throw parse_failure{"PS: expected 'panel' 'path'"};
    }
    c.panel = std::string(rest.substr(1, close - 1));
    std::string_view tail = rest.substr(close + 2);
    if (tail.size() < 2 || tail.back() != '\'') {
      throw parse_failure{"PS: the path is not quoted"};
    }
    tail = tail.substr(1, tail.size() - 2);
    // With 'main' 'a.ui' 'x' the tail is now a.ui' 'x, which splits into path "a.ui" and extra
    // "x". Any "' '" in the tail counts as such a split, the last one winning.
    const std::size_t split = tail.rfind("' '");
    if (split == std::string_view::npos) {
      c.path = std::string(tail);
    } else {
      c.path = std::string(tail.substr(0, split));
      c.extra = std::string(tail.substr(split + 3));
    }
    if (c.path.empty()) {
      throw parse_failure{"PS: empty path"};
    }
  } else if (code == "XI") {
    requireFields();
    c.kind = command_kind::list_controls;
    const auto f = quoted(code, rest, 2);
    c.panel = f[0];
    c.selector = f[1];
  } else if (code == "SD") {
    requireFields();
    c.kind = command_kind::device_lookup;
    c.name = quoted(code, rest, 1)[0];
  } else if (code == "RC") {
    requireFields();
    c.kind = command_kind::route;
    // RC device source destination ',text' flag; the text runs from the first quote to the
    // last one.
    const std::size_t open = rest.find('\'');
    const std::size_t close = rest.rfind('\'');
    // The order matters: `open` is known to be found and above 0 before rest[open - 1] is read,
    // and `close` is known not to be the last character before rest[close + 1] is. For 7 12 34
    // ',text' 0 the quotes are at 8 and 14, the head is "7 12 34" and the flag begins at 16.
    if (open == std::string_view::npos || close == open || open == 0 || rest[open - 1] != ' ' ||
        close + 1 >= rest.size() || rest[close + 1] != ' ') {
      throw parse_failure{"RC: expected device source destination ',text' flag"};
    }
    const auto head = words(rest.substr(0, open - 1));
    needWords(code, head, 3, 3, "device source destination ',text' flag");
    c.device = number(code, "the device", head[0]);
    c.first = number(code, "the source", head[1]);
    c.last = number(code, "the destination", head[2]);
    const std::string_view inner = rest.substr(open + 1, close - open - 1);
    if (inner.empty() || inner[0] != ',') {
      throw parse_failure{"RC: the text field does not begin with a comma"};
    }
    c.routeText = std::string(inner.substr(1));
    const std::string_view flag = rest.substr(close + 2);
    if (flag != "0" && flag != "1") {
      throw parse_failure{"RC: the flag is not 0 or 1: " + detail::inQuotes(std::string(flag))};
    }
    c.routeFlag = flag == "1";
  } else if (code == "RN") {
    requireFields();
    c.kind = command_kind::name_lookup;
    const auto w = words(rest);
    needWords(code, w, 3, 3, "device database index");
    c.device = number(code, "the device", w[0]);
    c.database = number(code, "the database", w[1]);
    c.index = number(code, "the index", w[2]);
  } else if (code == "RR" || code == "RP") {
    requireFields();
    c.kind = code == "RR" ? command_kind::revertives_register : command_kind::revertives_poll;
    const auto w = words(rest);
    if (code == "RR") {
      needWords(code, w, 3, 4, "device first last ['ADD']");
      if (w.size() == 4) {
        if (w[3] != "'ADD'") {
          throw parse_failure{"RR: the fourth field is not 'ADD': " +
                              detail::inQuotes(std::string(w[3]))};
        }
        c.add = true;
      }
    } else {
      needWords(code, w, 3, 3, "device first last");
    }
    c.device = number(code, "the device", w[0]);
    c.first = number(code, "the first index", w[1]);
    c.last = number(code, "the last index", w[2]);
  } else if (code == "ET") {
    requireFields();
    c.kind = command_kind::timer;
    const auto w = words(rest);
    needWords(code, w, 1, 2, "id [interval]");
    c.timerId = number(code, "the timer id", w[0]);
    if (w.size() == 2) {
      // Tells "ET 5 0" from "ET 5", as intervalMs is 0 in both.
      c.hasInterval = true;
      c.intervalMs = number(code, "the interval", w[1]);
    }
  } else if (code == "AS") {
    if (!noFields) {
      throw parse_failure{"AS: takes no fields"};
    }
    c.kind = command_kind::script_stopped;
  } else {
    throw parse_failure{"unknown command " + detail::inQuotes(std::string(code))};
  }
  return c;
}

}  // namespace

parse_result parseCommand(const char* text) {
  parse_result result;
  // Must come before parse, whose string_view parameter is built by measuring the text and cannot
  // take a null pointer.
  if (text == nullptr) {
    result.error = "null command text";
    return result;
  }
  try {
    // Assigned only once parse has returned, so after a failure the command keeps its defaults,
    // whose kind reads script_stopped; callers must look at `ok` first.
    result.command = parse(text);
    result.ok = true;
  } catch (const parse_failure& failure) {
    result.error = failure.why;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace panelhost
