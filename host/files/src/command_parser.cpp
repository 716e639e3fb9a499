/*
 * Turns the text of a host command, a two-letter code and its fields, into a host_command and
 * back. parseCommand hands the text to parse, which splits off the code, finds its row in the
 * table of forms and calls that row's reader; writeCommand looks the row up by kind and calls its
 * writer. Readers give up by throwing through refuse, and parseCommand turns that into an error
 * text and an emptied command. Two splitters serve the readers: words for fields parted by blanks,
 * and quoted for fields in quotes, which works from the right. The table is completed once, at its
 * first use.
 */
#include "panelhost/command_parser.h"

#include <cstdlib>

#include "panelhost/text_rules.h"
#include "vexa/script_host.h"

namespace panelhost {
namespace {

// At most this many unblanked fields are read off a text: RR's four.
constexpr std::size_t kMostWords = 4;

// `at` has one slot more than the longest command has fields, while `count` may run past both.
// Slots beyond `count` hold empty views, so a reader bounds `count` with needWords before it uses
// a slot.
struct word_list {
  std::array<std::string_view, kMostWords + 1> at;
  std::size_t count = 0;
};

// Splits `rest` at single blanks into unquoted fields; past kMostWords the count goes on
// but the fields are not kept (the caller refuses them by their count).
word_list words(std::string_view rest) {
  // Each pass takes one field, so an empty text counts as one empty field, and two blanks in a row
  // enclose an empty one: "7  1" has three fields.
  word_list out;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = rest.find(' ', start);
    const std::string_view word = rest.substr(
        start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    if (out.count < out.at.size()) {
      out.at[out.count] = word;
    }
    ++out.count;
    if (blank == std::string_view::npos) {
      return out;
    }
    start = blank + 1;
  }
}

// Throws instead of returning, so the code after a check can rely on the check having held.
[[noreturn]] void refuse(std::string why) {
  throw command_refusal{std::move(why)};
}

// Reads `count` quoted fields from the right of `rest` ('a' 'b' 'c'), as views into it: each
// field but the first ends at the quote before " '" nearest the end, so only the first
// (leftmost) field may hold quotes itself.
template <std::size_t count>
std::array<std::string_view, count> quoted(std::string_view code, std::string_view rest) {
  const auto fault = [&](const std::string& why) {
    refuse(std::string(code) + ": " + why + " (expected " + std::to_string(count) +
           " quoted fields)");
  };
  std::array<std::string_view, count> out;
  std::string_view left = rest;
  // Peels fields off the end. With 'a' 'b' 'c' and a count of 3, the first pass drops the closing
  // quote, takes c after the last " '" and leaves 'a' 'b'; the second takes b and leaves 'a' for
  // the check after the loop.
  for (std::size_t n = count; n > 1; --n) {
    if (left.size() < 2 || left.back() != '\'') {
      fault("field " + std::to_string(n) + " is not a quoted text");
    }
    left.remove_suffix(1);
    const std::size_t open = left.rfind(" '");
    const std::size_t quote = left.rfind('\'');
    // The last quote still there must be the one that opens this field. In 'p' 'it's' 'text' the
    // field text comes off first, then the quote inside it's lies right of the opening one and
    // field 2 is refused.
    if (open == std::string_view::npos || quote != open + 1) {
      fault("field " + std::to_string(n) + " is not a quoted text");
    }
    out[n - 1] = left.substr(open + 2);
    left = left.substr(0, open);
  }
  // The size check keeps a lone quote from passing as both the opening and the closing one. Quotes
  // between the two ends stay part of the field.
  if (left.size() < 2 || left.front() != '\'' || left.back() != '\'') {
    fault(count == 1 ? "the field is not a quoted text" : "field 1 is not a quoted text");
  }
  out[0] = left.substr(1, left.size() - 2);
  return out;
}

// `what` names the field in the refusal, so "RN 7 x 1" is refused as a database that is not a
// number.
int number(std::string_view code, const char* what, std::string_view field) {
  int value = 0;
  if (!detail::parseDecimal(field, value)) {
    refuse(std::string(code) + ": " + what +
           " is not a number: " + detail::inQuotes(std::string(field)));
  }
  return value;
}

// Called before the fields are converted, so that a wrong count is answered with the expected
// shape and not with a complaint about an empty number.
void needWords(std::string_view code, const word_list& fields, std::size_t least, std::size_t most,
               const char* shape) {
  if (fields.count < least || fields.count > most) {
    refuse(std::string(code) + ": expected " + shape);
  }
}

// Writing: each field after a blank.
void quotedOut(std::string& out, std::string_view field) {
  // The blank comes first because writeCommand starts from the bare code, so no writer has to
  // treat its first field differently.
  out += " '";
  out += field;
  out += '\'';
}
void numberOut(std::string& out, int value) {
  out += ' ';
  out += std::to_string(value);
}

// The first '=' parts property from value, so 'text=a=b' sets the property text to a=b. A field
// without '=' is a value for "text", and writeTextPut spells that property out when the command is
// written again. The value sits in the leftmost field, the one that may hold quotes.
void readTextPut(std::string_view rest, host_command& c) {
  const auto f = quoted<3>("TP", rest);
  const std::size_t eq = f[0].find('=');
  if (eq == std::string_view::npos) {
    c.property = "text";
    c.value.assign(f[0]);
  } else {
    c.property.assign(f[0].substr(0, eq));
    c.value.assign(f[0].substr(eq + 1));
  }
  c.panel.assign(f[1]);
  c.control.assign(f[2]);
}
void writeTextPut(const host_command& c, std::string& out) {
  quotedOut(out, c.property + "=" + c.value);
  quotedOut(out, c.panel);
  quotedOut(out, c.control);
}

// The property comes last here, whereas TP carries it in its first field; the panel is the field
// that may hold quotes.
void readTextGet(std::string_view rest, host_command& c) {
  const auto f = quoted<3>("TG", rest);
  c.panel.assign(f[0]);
  c.control.assign(f[1]);
  c.property.assign(f[2]);
}
void writeTextGet(const host_command& c, std::string& out) {
  quotedOut(out, c.panel);
  quotedOut(out, c.control);
  quotedOut(out, c.property);
}

// Differs from readControlDisable only in the code its refusals name. What tells the two commands
// apart afterwards is the kind parse has set, which is why both share one writer.
void readControlEnable(std::string_view rest, host_command& c) {
  const auto f = quoted<2>("CE", rest);
  c.panel.assign(f[0]);
  c.control.assign(f[1]);
}
void readControlDisable(std::string_view rest, host_command& c) {
  const auto f = quoted<2>("CD", rest);
  c.panel.assign(f[0]);
  c.control.assign(f[1]);
}
void writePanelControl(const host_command& c, std::string& out) {
  quotedOut(out, c.panel);
  quotedOut(out, c.control);
}

// The panel is the first field; the path runs to the last quote, unless a third field
// follows it.
void readPanelShow(std::string_view rest, host_command& c) {
  if (rest.size() < 2 || rest[0] != '\'') {
    refuse("PS: the panel is not quoted");
  }
  // Searching from 1 skips the panel's opening quote, so `close` is at least 1 and the length
  // close - 1 below cannot wrap. An empty panel, '' 'x', is found at 1 and gives an empty name.
  const std::size_t close = rest.find("' '", 1);
  if (close == std::string_view::npos) {
    refuse("PS: expected 'panel' 'path'");
  }
  c.panel.assign(rest.substr(1, close - 1));
  // Starts at the path's opening quote, which the search has already matched, so only the closing
  // one is left to check; the size check stops one quote from counting as both.
  std::string_view tail = rest.substr(close + 2);
  if (tail.size() < 2 || tail.back() != '\'') {
    refuse("PS: the path is not quoted");
  }
  tail = tail.substr(1, tail.size() - 2);
  // The rightmost "' '" splits off the extra field: 'P' 'a' 'b' leaves a' 'b here, which gives the
  // path a and the extra b. An empty extra field reads the same as none, and writePanelShow then
  // leaves it out.
  const std::size_t split = tail.rfind("' '");
  if (split == std::string_view::npos) {
    c.path.assign(tail);
  } else {
    c.path.assign(tail.substr(0, split));
    c.extra.assign(tail.substr(split + 3));
  }
  if (c.path.empty()) {
    refuse("PS: empty path");
  }
}
void writePanelShow(const host_command& c, std::string& out) {
  quotedOut(out, c.panel);
  quotedOut(out, c.path);
  if (!c.extra.empty()) {
    quotedOut(out, c.extra);
  }
}

void readListControls(std::string_view rest, host_command& c) {
  const auto f = quoted<2>("XI", rest);
  c.panel.assign(f[0]);
  c.selector.assign(f[1]);
}
void writeListControls(const host_command& c, std::string& out) {
  quotedOut(out, c.panel);
  quotedOut(out, c.selector);
}

// With a single field the name runs from the first quote to the last, so it may hold quotes
// itself.
void readDeviceLookup(std::string_view rest, host_command& c) {
  c.name.assign(quoted<1>("SD", rest)[0]);
}
void writeDeviceLookup(const host_command& c, std::string& out) {
  quotedOut(out, c.name);
}

// RC device source destination ',text' flag; the text runs from the first quote to the last
// one.
void readRoute(std::string_view rest, host_command& c) {
  // In "7 12 34 ',lbl' 1" the quotes are at 8 and 13: the numbers are what precedes the blank at
  // 7, the text lies between the quotes and the flag starts at 15. The tests for open == 0 and for
  // the end of `rest` come before the neighbouring characters are read, which keeps those reads in
  // range.
  const std::size_t open = rest.find('\'');
  const std::size_t close = rest.rfind('\'');
  if (open == std::string_view::npos || close == open || open == 0 || rest[open - 1] != ' ' ||
      close + 1 >= rest.size() || rest[close + 1] != ' ') {
    refuse("RC: expected device source destination ',text' flag");
  }
  const word_list head = words(rest.substr(0, open - 1));
  needWords("RC", head, 3, 3, "device source destination ',text' flag");
  c.device = number("RC", "the device", head.at[0]);
  // A route has no fields of its own for its two ends: `first` carries the source and `last` the
  // destination, the members that hold a range in RR and RP.
  c.first = number("RC", "the source", head.at[1]);
  c.last = number("RC", "the destination", head.at[2]);
  const std::string_view inner = rest.substr(open + 1, close - open - 1);
  if (inner.empty() || inner[0] != ',') {
    refuse("RC: the text field does not begin with a comma");
  }
  // The comma belongs to the wire form only; it is dropped here and writeRoute puts it back, so
  // ",lbl" is kept as lbl.
  c.routeText.assign(inner.substr(1));
  const std::string_view flag = rest.substr(close + 2);
  if (flag != "0" && flag != "1") {
    refuse("RC: the flag is not 0 or 1: " + detail::inQuotes(std::string(flag)));
  }
  c.routeFlag = flag == "1";
}
void writeRoute(const host_command& c, std::string& out) {
  numberOut(out, c.device);
  numberOut(out, c.first);
  numberOut(out, c.last);
  quotedOut(out, "," + c.routeText);
  out += c.routeFlag ? " 1" : " 0";
}

void readNameLookup(std::string_view rest, host_command& c) {
  const word_list w = words(rest);
  needWords("RN", w, 3, 3, "device database index");
  c.device = number("RN", "the device", w.at[0]);
  c.database = number("RN", "the database", w.at[1]);
  c.index = number("RN", "the index", w.at[2]);
}
void writeNameLookup(const host_command& c, std::string& out) {
  numberOut(out, c.device);
  numberOut(out, c.database);
  numberOut(out, c.index);
}

// Takes the first three fields unchecked, so the caller must have run needWords. It does not
// compare the first index with the last.
void readRange(std::string_view code, const word_list& w, host_command& c) {
  c.device = number(code, "the device", w.at[0]);
  c.first = number(code, "the first index", w.at[1]);
  c.last = number(code, "the last index", w.at[2]);
}
void writeRange(const host_command& c, std::string& out) {
  numberOut(out, c.device);
  numberOut(out, c.first);
  numberOut(out, c.last);
}

void readRevertivesRegister(std::string_view rest, host_command& c) {
  const word_list w = words(rest);
  needWords("RR", w, 3, 4, "device first last ['ADD']");
  if (w.count == 4) {
    // words leaves quotes in place, so the field is compared together with them; a bare ADD is
    // refused.
    if (w.at[3] != "'ADD'") {
      refuse("RR: the fourth field is not 'ADD': " + detail::inQuotes(std::string(w.at[3])));
    }
    c.add = true;
  }
  readRange("RR", w, c);
}
void writeRevertivesRegister(const host_command& c, std::string& out) {
  writeRange(c, out);
  if (c.add) {
    out += " 'ADD'";
  }
}

void readRevertivesPoll(std::string_view rest, host_command& c) {
  const word_list w = words(rest);
  needWords("RP", w, 3, 3, "device first last");
  readRange("RP", w, c);
}

void readTimer(std::string_view rest, host_command& c) {
  const word_list w = words(rest);
  needWords("ET", w, 1, 2, "id [interval]");
  c.timerId = number("ET", "the timer id", w.at[0]);
  // hasInterval records that the field was there, so that an interval of 0 stays distinct from a
  // missing one and is written back.
  if (w.count == 2) {
    c.hasInterval = true;
    c.intervalMs = number("ET", "the interval", w.at[1]);
  }
}
void writeTimer(const host_command& c, std::string& out) {
  numberOut(out, c.timerId);
  if (c.hasInterval) {
    numberOut(out, c.intervalMs);
  }
}

// For a command without fields. parse refuses any text after such a code before the reader runs,
// so there is nothing left to check.
void readNothing(std::string_view, host_command&) {}
void writeNothing(const host_command&, std::string&) {}

// The rows, with the reply rule still to be taken from the boundary (commandForms()).
constexpr std::array<command_form, kCommandKinds> kRows = {{
    {command_kind::text_put, "TP", "TP 'property=value' 'panel' 'control'", true, readTextPut,
     writeTextPut, false},
    {command_kind::text_get, "TG", "TG 'panel' 'control' 'property'", true, readTextGet,
     writeTextGet, false},
    {command_kind::control_enable, "CE", "CE 'panel' 'control'", true, readControlEnable,
     writePanelControl, false},
    {command_kind::control_disable, "CD", "CD 'panel' 'control'", true, readControlDisable,
     writePanelControl, false},
    {command_kind::panel_show, "PS", "PS 'panel' 'path' ['extra']", true, readPanelShow,
     writePanelShow, false},
    {command_kind::list_controls, "XI", "XI 'panel' 'selector'", true, readListControls,
     writeListControls, false},
    {command_kind::device_lookup, "SD", "SD 'name'", true, readDeviceLookup, writeDeviceLookup,
     false},
    {command_kind::route, "RC", "RC device source destination ',text' flag", true, readRoute,
     writeRoute, false},
    {command_kind::name_lookup, "RN", "RN device database index", true, readNameLookup,
     writeNameLookup, false},
    {command_kind::revertives_register, "RR", "RR device first last ['ADD']", true,
     readRevertivesRegister, writeRevertivesRegister, false},
    {command_kind::revertives_poll, "RP", "RP device first last", true, readRevertivesPoll,
     writeRange, false},
    {command_kind::timer, "ET", "ET id [interval]", true, readTimer, writeTimer, false},
    {command_kind::script_stopped, "AS", "AS", false, readNothing, writeNothing, false},
}};

// commandForm uses the kind as an index into the table, so a row out of place would hand a command
// to another command's reader and writer.
static_assert(everyKindOnce(kRows), "the rows follow command_kind, one for each kind");

// The word of `text`'s row, or null.
const command_form* formOf(std::string_view code) {
  for (const command_form& form : commandForms()) {
    // parse passes exactly two characters, which keeps both indexes in range; the match is
    // case-sensitive.
    if (code[0] == form.word[0] && code[1] == form.word[1]) {
      return &form;
    }
  }
  return nullptr;
}

// Reads `text` into `c`, a default command.
void parse(std::string_view text, host_command& c) {
  if (text.size() < 2) {
    refuse("too short for a command");
  }
  const std::string_view code = text.substr(0, 2);
  std::string_view rest;
  if (text.size() > 2) {
    if (text[2] != ' ') {
      refuse("no blank after the command code");
    }
    // Stays empty both for a bare code and for a code with one blank after it. The checks below
    // treat the two alike for a command with fields, but "AS " is refused, since it is longer than
    // its code.
    rest = text.substr(3);
  }
  const command_form* form = formOf(code);
  if (form == nullptr) {
    refuse("unknown command " + detail::inQuotes(std::string(code)));
  }
  if (!form->takesFields && text.size() != 2) {
    refuse(std::string(code) + ": takes no fields");
  }
  if (form->takesFields && rest.empty()) {
    refuse(std::string(code) + ": no fields");
  }
  // Set before the fields are read, so a refusal in the reader leaves `c` half filled;
  // parseCommand clears it.
  c.kind = form->kind;
  form->read(rest, c);
}

}  // namespace

const std::array<command_form, kCommandKinds>& commandForms() {
  // The rows are constants, but whether a reply is handed back comes from a function call, so a
  // copy is completed here on the first call and shared by later ones. The initialisation of a
  // local static also holds when several threads arrive at once.
  static const std::array<command_form, kCommandKinds> forms = [] {
    std::array<command_form, kCommandKinds> out = kRows;
    for (command_form& form : out) {
      form.lent = vexaReplyHandedBack(form.word);
    }
    return out;
  }();
  return forms;
}

// The reference points into the static table and stays valid while the program runs.
const command_form& commandForm(command_kind kind) {
  const std::size_t at = kindIndex(kind);
  if (at >= kCommandKinds) {
    std::abort();  // a kind without a row
  }
  return commandForms()[at];
}

parse_result parseCommand(const char* text) {
  parse_result result;
  if (text == nullptr) {
    result.error = "null command text";
    return result;
  }
  try {
    // The text ends at its first null character. The readers work on views into it, so it must
    // stay unchanged during the call.
    parse(text, result.command);
    result.ok = true;
  } catch (const command_refusal& refusal) {
    result.error = refusal.why;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (!result.ok) {
    // Callers therefore see either a whole command or a default one, never some fields of a
    // refused text.
    result.command = host_command();  // nothing of a refused text
  }
  return result;
}

// The command's kind alone picks the writer, and the fields that kind does not use are ignored. A
// route from 12 to 34 on device 7 with the text lbl and the flag set gives "RC 7 12 34 ',lbl' 1".
std::string writeCommand(const host_command& c) {
  const command_form& form = commandForm(c.kind);
  std::string out = form.word;
  form.write(c, out);
  return out;
}

}  // namespace panelhost
