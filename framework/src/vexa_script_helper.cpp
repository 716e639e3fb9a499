/*
 * Turns the host's event codes into handler calls, and a script's requests into one-line command
 * texts for the host. Revertives go from notify straight to their handler, and the other codes go
 * through dispatch, where alarm events may be taken before the script sees them. Commands test the
 * borrowed host pointer, build a command_text and pass it to send; a reply that is owed back is
 * copied or parsed first and then released through handBack. The alarm actions are built from the
 * same list, read and write commands that scripts use.
 */
#include "vexa/vexa_script_helper.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "parse_int.h"
#include "vexa/debug_output.h"
#include "vexa/decode_vexa_string.h"

const char vexa_script_helper_signature[] =
    "VEXA_SIG,name=vexa_script_helper,type=LIB,version=1.0.0.1,date=2026-12-22,"
    "author=VUR panel scripts";

namespace {

// What goes between the host's base path and a file name: the separator the base path
// itself uses last (a backslash in a Windows path such as C:\Panels, '/' otherwise), or
// nothing when it ends in one, so that the path of a layout has one kind of separator.
const char* separatorAfter(const char* base) {
  const char* last = std::strrchr(base, '/');
  const char* back = std::strrchr(base, '\\');
  // Both pointers lie in the same text, so the greater one is the later separator: in C:/a\b the
  // backslash wins.
  if (back != nullptr && (last == nullptr || back > last)) {
    last = back;
  }
  if (last == nullptr) {
    return "/";
  }
  // A separator in last place, as in C:\Panels\, needs nothing after it; last[1] is then the
  // terminating NUL, so the read stays in bounds.
  if (last[1] == '\0') {
    return "";
  }
  return *last == '\\' ? "\\" : "/";
}

// Builds one command text: a code, then fields each after one blank. Text fields go in
// single quotes unchanged; numbers in plain decimal. Built by appending, so a field's
// contents never act as a placeholder for the fields after it, and any int gets its full
// decimal text.
class command_text {
 public:
  // The expected size only reserves memory, and a longer text still grows. No blank follows the
  // code because each field brings its own.
  explicit command_text(const char* code, std::size_t expected = 32) {
    text_.reserve(expected);
    text_ += code;
  }
  // One quoted field made of the pieces in order.
  command_text& quoted(std::initializer_list<const char*> pieces) {
    // An empty field still leaves a pair of quotes, so the fields after it keep their positions.
    text_ += " '";
    for (const char* piece : pieces) {
      text_ += piece;
    }
    text_ += '\'';
    return *this;
  }
  command_text& quoted(const char* field) { return quoted({field}); }
  command_text& number(int value) {
    text_ += ' ';
    appendDecimal(value);
    return *this;
  }
  const char* c_str() const { return text_.c_str(); }

 private:
  void appendDecimal(int value) {
    char reversed[16];
    std::size_t n = 0;
    // Negating in unsigned arithmetic keeps INT_MIN defined: its magnitude, 2147483648, does not
    // fit in an int.
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    // The body runs at least once, so 0 gives one digit. Digits come out lowest first: -120 stores
    // 0, 2, 1, then the sign is appended and the digits are read backwards.
    do {
      reversed[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
      text_ += '-';
    }
    while (n > 0) {
      text_ += reversed[--n];
    }
  }

  std::string text_;
};

// Room for a code, the quotes and blanks of four fields, and the fields themselves.
std::size_t room(std::initializer_list<const vexa_string*> fields) {
  // The code takes 2 bytes and four fields take 3 each for a blank and two quotes, 14 in all; the
  // other 2 leave room for a joining character such as '='.
  std::size_t total = 16;
  for (const vexa_string* field : fields) {
    total += field->length();
  }
  return total;
}

}  // namespace

// Alarm handling starts switched off, so control events go directly to onControlEvent until
// alarmsEnabled is set.
vexa_script_helper::vexa_script_helper(script_host* hostObject, const char* path)
    : host(hostObject), basePath(), alarmsEnabled(false) {
  basePath = path;
}

// The derived script's part is already destroyed when "AS" goes out, so the host must still be
// alive here and must not call a handler in return.
vexa_script_helper::~vexa_script_helper() {
  if (host != nullptr) {
    host->hostCommand("AS", kHostCommandExecute);
  }
}

#if !VEXA_ABI_MSVC_TABLE
// The destructor is virtual, so deleting through this base type still destroys the whole script.
// With flags 1 the memory is freed too; with 0 it stays with the caller.
void* vexa_script_helper::deleteScript(unsigned flags) {
  return vexaDeletingDestructor(this, flags);
}
#endif

char* vexa_script_helper::notify(void* data, int code) {
  // Declared outside the try block and passed to dispatch by reference, so that the catch block
  // can free a buffer allocated before a throw.
  char* answer = nullptr;
  try {
    if (code == kEventRevertive) {
      // A router reports hundreds of crosspoints at once: revertives skip the dispatch.
      revertive_event event(static_cast<const revertive_record*>(data));
      onRevertive(&event);
    } else {
      dispatch(data, code, answer);
    }
  } catch (...) {
    // Nothing may cross into the host; an event that failed part-way has no answer.
    delete[] answer;
    answer = nullptr;
  }
  return answer;
}

void vexa_script_helper::dispatch(void* data, int code, char*& answer) {
  switch (code) {
    case kEventControl: {
      control_event event(static_cast<const control_event_record*>(data));
      // While alarms are off, takeAlarmEvent is not even called; an event it takes never reaches
      // the script's handler.
      if (!alarmsEnabled || !takeAlarmEvent(event)) {
        onControlEvent(&event);
      }
      break;
    }
    case kEventQuery: {
      // The query refers to this message, so the message is declared first and destroyed last.
      dotted_message message(static_cast<const char*>(data));
      query_event query(&message);
      const vexa_string reply = onQuery(&query);
      const std::size_t length = reply.length();
      // An empty reply is answered with null, not with an empty buffer. Otherwise the copy
      // includes the NUL: "OK" takes 3 bytes.
      if (length != 0) {
        answer = new char[length + 1];
        std::memcpy(answer, static_cast<const char*>(reply), length + 1);
      }
      break;
    }
    case kEventTimer:
      onTimer(static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
      break;
    case kEventReleaseAnswer:
      // Matches the new[] of the query case; null is harmless to delete[].
      delete[] static_cast<char*>(data);
      break;
    case kEventRecord: {
      record_event record(data);
      onRecordEvent(&record);
      break;
    }
    case kEventNumber: {
      // The handler gets the address of a local copy, so a change it makes goes no further.
      int number = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
      onNumberEvent(&number);
      break;
    }
    default:
      break;
  }
}

void vexa_script_helper::onNumberEvent(int* /*number*/) {}
void vexa_script_helper::onRecordEvent(record_event* /*record*/) {}

// Neither this nor handBack tests host, so a caller must have done so first.
char* vexa_script_helper::send(const char* text) {
  return host->hostCommand(text, kHostCommandExecute);
}

void vexa_script_helper::handBack(char* reply) {
  host->hostCommand(reply, kHostCommandRelease);
}

void vexa_script_helper::textPut(const vexa_string& property, const vexa_string& value,
                                 const vexa_string& panel, const vexa_string& control) {
  if (host == nullptr) {
    return;
  }
  // The property and its value share one field: "value", "3", panel "1" and control "alm_a" give
  // TP 'value=3' '1' 'alm_a'. The local text owns the characters and outlives the call to the
  // host.
  command_text text("TP", room({&property, &value, &panel, &control}));
  send(text.quoted({property, "=", value}).quoted(panel).quoted(control).c_str());
}

void vexa_script_helper::textPut(const vexa_string& textField, const vexa_string& panel,
                                 const vexa_string& control) {
  if (host == nullptr) {
    return;
  }
  command_text text("TP", room({&textField, &panel, &control}));
  send(text.quoted(textField).quoted(panel).quoted(control).c_str());
}

void vexa_script_helper::textGet(const vexa_string& property, const vexa_string& panel,
                                 const vexa_string& control, vexa_string& value) {
  if (host == nullptr) {
    value = "";
    return;
  }
  // The field order differs from "TP": panel and control come first, the property last.
  command_text text("TG", room({&property, &panel, &control}));
  char* reply = send(text.quoted(panel).quoted(control).quoted(property).c_str());
  if (reply == nullptr) {
    value = "";
    return;
  }
  // The copy must come before the hand-back, since the host may free the reply there.
  const vexa_string copy(reply);
  handBack(reply);
  if (property == "all") {
    value = copy;
    return;
  }
  vexa_string returnedName;
  vexa_string returnedValue;
  // A request for "value" answered by value=3 passes the name check and yields "3"; a reply under
  // another name is logged and yields the empty text.
  copy.split('=', returnedName, returnedValue);
  if (returnedName == property) {
    value = returnedValue;
    return;
  }
  debugMessage(
      "textGet: value returned \"%1\" was not the value requested \"%2\" (value returned was "
      "\"%3\" from control \"%4\", on panel \"%5\")",
      returnedName, property, copy, control, panel, "", "", "", "");
  value = "";
}

void vexa_script_helper::enableControl(const vexa_string& panel, const vexa_string& control) {
  if (host == nullptr) {
    return;
  }
  command_text text("CE", room({&panel, &control}));
  send(text.quoted(panel).quoted(control).c_str());
}

void vexa_script_helper::disableControl(const vexa_string& panel, const vexa_string& control) {
  if (host == nullptr) {
    return;
  }
  command_text text("CD", room({&panel, &control}));
  send(text.quoted(panel).quoted(control).c_str());
}

bool vexa_script_helper::loadPanel(const vexa_string& panel, const vexa_string& file,
                                   const vexa_string& extra) {
  if (host == nullptr) {
    return true;
  }
  command_text text("PS", room({&panel, &basePath, &file, &extra}));
  text.quoted(panel);
  // Base path C:\Panels and file main.ui give the single field 'C:\Panels\main.ui'.
  if (basePath.length() != 0) {
    text.quoted({basePath, separatorAfter(basePath), file});
  } else {
    text.quoted(file);
  }
  // An empty extra is left out altogether, not sent as a pair of quotes.
  if (extra.length() != 0) {
    text.quoted(extra);
  }
  // The reply is only a success flag and stays the host's.
  return send(text.c_str()) != nullptr;
}

vexa_stringlist vexa_script_helper::listControls(const vexa_string& panel,
                                                 const vexa_string& selector) {
  // Having no host and getting a null reply both give an empty list, so callers can iterate
  // without a test.
  if (host == nullptr) {
    return vexa_stringlist();
  }
  command_text text("XI", room({&panel, &selector}));
  char* reply = send(text.quoted(panel).quoted(selector).c_str());
  if (reply == nullptr) {
    return vexa_stringlist();
  }
  const vexa_string copy(reply);
  handBack(reply);
  return vexa_stringlist(copy, ',');
}

bool vexa_script_helper::lookupDevice(const vexa_string& name, int* first, int* second) {
  // Cleared before anything can fail, so both results are 0 whenever this returns false.
  if (first != nullptr) {
    *first = 0;
  }
  if (second != nullptr) {
    *second = 0;
  }
  if (host == nullptr) {
    return false;
  }
  command_text text("SD", room({&name}));
  char* reply = send(text.quoted(name).c_str());
  if (reply == nullptr) {
    return false;
  }
  {
    // The tokens are read before the reply is released. The reply "12 3" gives 12 and 3; a missing
    // token is an empty text and reads as 0, still with a true result.
    const decodeVEXAString tokens(reply, '\'');
    if (first != nullptr) {
      *first = vexa::parseLeadingInt(tokens.tokens[0]);
    }
    if (second != nullptr) {
      *second = vexa::parseLeadingInt(tokens.tokens[1]);
    }
  }
  handBack(reply);
  return true;
}

void vexa_script_helper::makeRoute(int device, int source, int destination,
                                   const vexa_string& textField, bool flag) {
  if (host == nullptr) {
    return;
  }
  // The extra 36 bytes hold three numbers of up to 11 characters, each with its blank.
  command_text text("RC", room({&textField}) + 36);
  // The source goes before the destination, the reverse of their order in revertive_record. Device
  // 5, source 12, destination 3, text "A" and a true flag give RC 5 12 3 ',A' 1.
  text.number(device).number(source).number(destination).quoted({",", textField});
  send(text.number(flag ? 1 : 0).c_str());
}

void vexa_script_helper::lookupName(int device, int database, int index, vexa_string& name) {
  if (host == nullptr) {
    return;
  }
  command_text text("RN");
  char* reply = send(text.number(device).number(database).number(index).c_str());
  // On a null reply, as without a host, name keeps its old content, whereas textGet empties its
  // result.
  if (reply != nullptr) {
    name = reply;
  }
  handBack(reply);  // the host expects every RN reply back, null included
}

void vexa_script_helper::registerRevertives(int device, int firstIndex, int lastIndex, bool add) {
  if (host == nullptr) {
    return;
  }
  command_text text("RR", 48);
  text.number(device).number(firstIndex).number(lastIndex);
  // Without add the last field is simply absent: RR 5 1 64 against RR 5 1 64 'ADD'.
  if (add) {
    text.quoted("ADD");
  }
  send(text.c_str());
}

void vexa_script_helper::pollRevertives(int device, int firstIndex, int lastIndex) {
  if (host == nullptr) {
    return;
  }
  command_text text("RP", 48);
  send(text.number(device).number(firstIndex).number(lastIndex).c_str());
}

void vexa_script_helper::startTimer(int id, int interval) {
  if (host == nullptr) {
    return;
  }
  command_text text("ET");
  text.number(id);
  // Leaving out the interval is what stops a timer: startTimer(3, 500) sends ET 3 500, while
  // stopTimer(3) sends ET 3. Starting with interval 0 is therefore a stop.
  if (interval != 0) {
    text.number(interval);
  }
  send(text.c_str());
}

void vexa_script_helper::stopTimer(int id) {
  startTimer(id, 0);
}

void vexa_script_helper::debugMessage(const vexa_string& format, const vexa_string& a1,
                                      const vexa_string& a2, const vexa_string& a3,
                                      const vexa_string& a4, const vexa_string& a5,
                                      const vexa_string& a6, const vexa_string& a7,
                                      const vexa_string& a8, const vexa_string& a9) {
  const vexa_string line =
      format.arg(a1).arg(a2).arg(a3).arg(a4).arg(a5).arg(a6).arg(a7).arg(a8).arg(a9);
  vexa::debugOutput(line);
}

bool vexa_script_helper::takeAlarmEvent(const control_event& event) {
  const vexa_string control = event.control();
  // "ActionAll" counts only with an event named "alarm"; its other events go on to the script.
  // "AckAll" is taken whatever the event's name.
  if (control == "ActionAll" && event.name() == "alarm") {
    alarmAction(event.value());
    return true;
  }
  if (control == "AckAll") {
    alarmAction(vexa_string(4, 0, 0, 10));
    return true;
  }
  return false;
}

void vexa_script_helper::alarmAction(const vexa_string& action) {
  constexpr int kNoLevel = -1;
  constexpr int kAcknowledge = 4;
  int level = kNoLevel;
  // "ack" and "4" both mean level 4, and "2" means level 2. A longer text such as "10" leaves no
  // level, so only the "alarm" property is written.
  if (action == "ack") {
    level = kAcknowledge;
  } else if (action.length() == 1) {
    level = action.toInt();
  }
  const vexa_string panel("1");
  const vexa_stringlist controls = listControls(panel, "alm_");
  for (vexa_stringlistIterator it = controls.begin(); it != controls.end(); ++it) {
    const vexa_string& control = *it;
    textPut("alarm", action, panel, control);
    if (level == kAcknowledge) {
      vexa_string current;
      textGet("value", panel, control, current);
      // An acknowledgement changes only values outside this list: a control at 1 goes to 4, one at
      // 3 keeps its value.
      switch (current.toInt()) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 5:
          break;
        default:
          textPut("value", vexa_string(kAcknowledge, 0, 0, 10), panel, control);
          break;
      }
    } else if (level != kNoLevel) {
      textPut("value", vexa_string(level, 0, 0, 10), panel, control);
    }
  }
}
