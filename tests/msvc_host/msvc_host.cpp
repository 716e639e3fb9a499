// A panel host built in Microsoft's C++ ABI, as the platform's host is: it loads the panel
// module by path, plays the router (device 7, a name for every look-up) and drives a whole
// operator session through the script's table (entry 1 notify, entry 0 `delete`), checking
// every command text and every hand-back. Freestanding: no C++ library, only the Windows and
// C runtime functions declared below. Prints "PASS" and exits 0, or names the first fault.
//
// With a second argument "end-inside-command" it breaks the contract as a faulty host would:
// it deletes the script from inside the command "RN 7 0 12" of the first choice, and then
// expects the module to send nothing more (no hand-back of that reply, no next command) and
// not to crash.
#include "vexa/load_vexa_client_script.h"
#include "vexa/records.h"

extern "C" {
// Runs one scripted session and gathers its evidence in two ways. msvc_host copies each command
// text into an array, which main compares with kExpected once the module is unloaded, while
// breaches of the calling rules go to fault as they happen. Each call into the module stands
// between enter and leave: a command outside them is a fault, and leave checks that owed replies
// came back. The event helpers build their record on the stack and pass it through deliver, so it
// lives just as long as that call. After a successful load, the faults counter decides the exit
// code.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
int printf(const char* format, ...);
int sprintf(char* buffer, const char* format, ...);
int fflush(void* stream);
void* malloc(size_t size);
void free(void* block);
int strcmp(const char* a, const char* b);
size_t strlen(const char* text);
char* strcpy(char* to, const char* from);
int atoi(const char* text);
// Code for the Microsoft ABI may refer to this symbol when it uses floating point. The C runtime
// library normally defines it, so a link without that library needs a definition here.
int _fltused = 0;
}

// With no C++ library linked, the program must supply this itself, because delete expressions and
// deleting destructors refer to it. It pairs with malloc, so a block that reaches it must have
// come from there.
void operator delete(void* block) noexcept {
  free(block);
}
// The sized form, which the compiler may choose from C++14 on. The size is not needed, as free
// finds the block by its pointer.
void operator delete(void* block, size_t) noexcept {
  free(block);
}

namespace {

int faults = 0;

// Prints the first 20 faults but counts the rest too, so a flood stays readable and the exit code
// still shows failure. The flush comes at once, so that the message is out even if the module then
// brings the process down.
void fault(const char* what, const char* detail) {
  if (faults++ < 20) {
    printf("FAULT: %s: %s\n", what, detail);
    fflush(nullptr);
  }
}

// Gives each text a block of its own, with one byte more for the terminator. Commands need this
// because they are compared after the module is gone, replies because release knows them by
// address.
char* copyOf(const char* text) {
  char* copy = static_cast<char*>(malloc(strlen(text) + 1));
  strcpy(copy, text);
  return copy;
}

// A text shorter than the prefix fails at its own terminator, which differs from the prefix
// character there, so nothing past its end is read.
bool startsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text != *prefix) {
      return false;
    }
  }
  return true;
}

// The router and the reply bookkeeping. Every reply is a fresh block; a reply that must
// come back is owed until it does, and must come back before the call into the module ends.
class msvc_host final : public script_host {
 public:
  static constexpr int kMaxCommands = 128;
  // A total for the whole session, not a number held at one time, since slots are not used again.
  // The 38 expected commands take one slot each.
  static constexpr int kMaxReplies = 64;

  int hostInterfaceVersion() const override { return 1; }

  char* hostCommand(const char* text, int code) override {
    if (!inCall_) {
      fault("a command outside a call into the module", text != nullptr ? text : "(null)");
    }
    if (code == kHostCommandRelease) {
      if (endSent_) {
        fault("a hand-back after AS", text != nullptr ? text : "(null)");
        return nullptr;
      }
      release(text);
      return nullptr;
    }
    if (code != kHostCommandExecute || text == nullptr) {
      fault("a command with a wrong code or no text", text != nullptr ? text : "(null)");
      return nullptr;
    }
    if (endSent_) {
      fault("a command after AS", text);
    }
    if (strcmp(text, "AS") == 0) {
      endSent_ = true;
    }
    if (count_ < kMaxCommands) {
      commands_[count_++] = copyOf(text);
    }
    char reply[64] = "OK";
    int device = 0;
    int database = 0;
    int index = 0;
    if (strcmp(text, "SD 'VUR SDI Router'") == 0) {
      strcpy(reply, "7");
    } else if (startsWith(text, "RN ") && readThree(text + 3, device, database, index) &&
               device == 7) {
      sprintf(reply, database == 0 ? "Src %d" : "Dst %d", index);
    }
    if (endOn_ != nullptr && script_ != nullptr && strcmp(text, endOn_) == 0) {
      vexa_client_callback* ending = script_;
      script_ = nullptr;
      delete ending;  // entry 0, flags 1, from inside the script's own command
      // The script is gone: the reply is the host's again.
      return lend(reply, false);
    }
    return lend(reply, vexaReplyHandedBack(text));
  }

  // Deletes `script` inside the command `text` once it comes.
  void endInside(const char* text, vexa_client_callback* script) {
    endOn_ = text;
    script_ = script;
  }
  // The script, or null once the host ended it inside a command.
  vexa_client_callback* script() const { return script_; }

  // Brackets one call into the module.
  void enter() { inCall_ = true; }
  // Clearing the flag after the report keeps one missing reply from being reported again at each
  // later call. If it does come back later, it counts as not owed.
  void leave() {
    inCall_ = false;
    for (int i = 0; i < replies_; ++i) {
      if (owed_[i]) {
        fault("a reply was not handed back before the call returned", given_[i]);
        owed_[i] = false;
      }
    }
  }

  int count() const { return count_; }
  const char* command(int i) const { return commands_[i]; }

 private:
  // Reads three numbers parted by single blanks: "7 0 12" gives 7, 0 and 12. With fewer than two
  // blanks it returns false, though a and perhaps b are already written. What follows the third
  // number is not looked at.
  static bool readThree(const char* text, int& a, int& b, int& c) {
    a = atoi(text);
    const char* p = text;
    for (int field = 0; field < 2; ++field) {
      while (*p != '\0' && *p != ' ') {
        ++p;
      }
      if (*p == '\0') {
        return false;
      }
      ++p;
      (field == 0 ? b : c) = atoi(p);
    }
    return true;
  }

  char* lend(const char* text, bool owed) {
    if (replies_ == kMaxReplies) {
      fault("too many replies", text);
      return nullptr;
    }
    given_[replies_] = copyOf(text);
    owed_[replies_] = owed;
    return given_[replies_++];
  }

  // Compares addresses, not contents, because many replies hold the same "OK". Blocks are not
  // freed here, so an address is not given out twice and a second hand-back of the same reply is
  // still recognised.
  void release(const char* text) {
    for (int i = 0; i < replies_; ++i) {
      if (given_[i] == text) {
        if (!owed_[i]) {
          fault("a reply handed back that was not owed (twice, or one that stays the host's)",
                text);
        }
        owed_[i] = false;
        return;
      }
    }
    // Prints "?" in place of the text, as an unknown pointer may not lead to a readable string.
    fault("a pointer handed back that this host never gave", text == nullptr ? "(null)" : "?");
  }

  bool inCall_ = false;
  bool endSent_ = false;
  const char* endOn_ = nullptr;
  vexa_client_callback* script_ = nullptr;
  char* commands_[kMaxCommands] = {};
  int count_ = 0;
  char* given_[kMaxReplies] = {};
  bool owed_[kMaxReplies] = {};
  int replies_ = 0;
};

const char kEmpty[] = "";

// A control event of panel "1" with a message name=value (or just a name).
struct operator_event {
  // Holds the name and the value one after the other, each with its terminator: "select" and "12"
  // take 7 + 3 = 10 bytes. Nothing checks the length, so both must fit into 32.
  char text[32];
  dotted_message_record message;
  control_event_record record;

  // The record points to the message and the message points into text, all within this one object.
  // It must therefore outlive the call that delivers it, and a copy would still point into the
  // original. Without a value, as for a press, hasValue stays false and value is the empty text,
  // not null.
  operator_event(const char* control, const char* name, const char* value) : message(), record() {
    message.name = kEmpty;
    message.value = kEmpty;
    for (int i = 0; i < dotted_message_record::kMaxParts; ++i) {
      message.parts[i] = kEmpty;
    }
    strcpy(text, name);
    message.name = text;
    if (value != nullptr) {
      char* at = text + strlen(text) + 1;
      strcpy(at, value);
      message.value = at;
      message.hasValue = true;
    }
    message.buffer = text;
    record.panel = "1";
    record.control = control;
    record.message = &message;
  }
};

char* deliver(msvc_host& host, vexa_client_callback* script, void* data, int code) {
  host.enter();
  char* result = script->notify(data, code);  // entry 1
  host.leave();
  return result;
}

void choose(msvc_host& host, vexa_client_callback* script, const char* list, int index) {
  char value[16];
  sprintf(value, "%d", index);
  operator_event event(list, "select", value);
  deliver(host, script, &event.record, kEventControl);
}

void press(msvc_host& host, vexa_client_callback* script, const char* button) {
  operator_event event(button, "press", nullptr);
  deliver(host, script, &event.record, kEventControl);
}

void tick(msvc_host& host, vexa_client_callback* script) {
  // The timer number travels in the pointer itself and is not an address. The step through
  // intptr_t widens it to pointer size first.
  deliver(host, script, reinterpret_cast<void*>(static_cast<intptr_t>(1)), kEventTimer);
}

void revertive(msvc_host& host, vexa_client_callback* script, int index, int value,
               const char* name) {
  revertive_record record = {};
  record.device = 7;
  record.index = index;
  record.value = value;
  strcpy(record.text, name);
  deliver(host, script, &record, kEventRevertive);
}

// The revertives and the query add no entries. Both revertives arrive while no destination is
// chosen, so they change just the stored source of 34, which shows as 5 at the first choice and as
// 12 at the last.
const char* const kExpected[] = {
    // start-up
    "PS '1' 'Z:/panels/vur_orvel.vexa_ui'", "CD '1' 'Take'", "SD 'VUR SDI Router'", "RR 7 1 128",
    "RP 7 1 128",
    // source 12
    "TP 'text=12' '1' 'New'", "RN 7 0 12", "TP 'text=Src 12' '1' 'NewSrcName'",
    // destination 34, which carries source 5: Take arms
    "TP 'text=34' '1' 'Did'", "RN 7 1 34", "TP 'text=Dst 34' '1' 'DestName'",
    "TP 'text=5' '1' 'Old'", "RN 7 0 5", "TP 'text=Src 5' '1' 'OldSrcName'", "CE '1' 'Take'",
    "ET 1 1000",
    // three ticks
    "TP 'statesheet=ZQ_TakeLow' '1' 'Take'", "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'",
    "TP 'statesheet=ZQ_TakeLow' '1' 'Take'",
    // Take
    "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'", "CD '1' 'Take'", "ET 1", "RC 7 12 34 ',' 0",
    "TP 'select=-1' '1' 'Sources'", "TP 'select=-1' '1' 'Destinations'", "TP 'text=-' '1' 'Old'",
    "TP 'text=-' '1' 'New'", "TP 'text=-' '1' 'Did'", "TP 'text=---' '1' 'OldSrcName'",
    "TP 'text=---' '1' 'NewSrcName'", "TP 'text=---' '1' 'DestName'",
    // destination 34 again, after the router's revertive
    "TP 'text=34' '1' 'Did'", "RN 7 1 34", "TP 'text=Dst 34' '1' 'DestName'",
    "TP 'text=12' '1' 'Old'", "RN 7 0 12", "TP 'text=Src 12' '1' 'OldSrcName'",
    // delete
    "AS"};

const char* const kExpectedEndedInside[] = {
    // start-up
    "PS '1' 'Z:/panels/vur_orvel.vexa_ui'", "CD '1' 'Take'", "SD 'VUR SDI Router'", "RR 7 1 128",
    "RP 7 1 128",
    // source 12, ended inside RN
    "TP 'text=12' '1' 'New'", "RN 7 0 12", "AS"};

// Compares the commands with `expected` and prints the verdict; the exit code.
int finish(const msvc_host& host, const char* const* expected, int count, const char* what) {
  for (int i = 0; i < count || i < host.count(); ++i) {
    const char* want = i < count ? expected[i] : "(nothing)";
    const char* came = i < host.count() ? host.command(i) : "(nothing)";
    if (strcmp(want, came) != 0) {
      printf("FAULT: command %d: expected %s\n  but came %s\n", i + 1, want, came);
      ++faults;
      break;
    }
  }
  if (faults == 0) {
    printf("PASS: %d commands, %s\n", host.count(), what);
  }
  fflush(nullptr);
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool endInside = argc == 3 && strcmp(argv[2], "end-inside-command") == 0;
  if (argc != 2 && !endInside) {
    printf("usage: msvc_host MODULE.dll [end-inside-command]\n");
    return 2;
  }
  void* module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    printf("FAULT: cannot load %s\n", argv[1]);
    fflush(nullptr);
    return 1;
  }
  load_vexa_client_script_fn factory = nullptr;
  void* symbol = GetProcAddress(module, "load_vexa_client_script");
  static_assert(sizeof factory == sizeof symbol, "function pointers");
  __builtin_memcpy(&factory, &symbol, sizeof factory);
  if (factory == nullptr) {
    printf("FAULT: no load_vexa_client_script\n");
    fflush(nullptr);
    return 1;
  }

  msvc_host host;
  host.enter();
  vexa_client_callback* script = factory(&host, "Z:/panels");
  host.leave();
  if (script == nullptr) {
    printf("FAULT: the factory gave no script\n");
    fflush(nullptr);
    return 1;
  }
  revertive(host, script, 34, 5, "Src 5");  // the router answers the poll
  if (endInside) {
    host.endInside("RN 7 0 12", script);
    choose(host, script, "Sources", 12);
    if (host.script() != nullptr) {
      fault("the host did not end the script", "RN 7 0 12 never came");
      delete script;
    }
    FreeLibrary(module);
    return finish(host, kExpectedEndedInside,
                  static_cast<int>(sizeof kExpectedEndedInside / sizeof kExpectedEndedInside[0]),
                  "the module sent nothing after the host ended it inside a command");
  }
  choose(host, script, "Sources", 12);
  choose(host, script, "Destinations", 34);
  tick(host, script);
  tick(host, script);
  tick(host, script);
  press(host, script, "Take");
  revertive(host, script, 34, 12, "Src 12");
  char* answer = deliver(host, script, const_cast<char*>("return=all"), kEventQuery);
  deliver(host, script, answer, kEventReleaseAnswer);  // handed back, as the host must
  choose(host, script, "Destinations", 34);
  host.enter();
  delete script;  // entry 0, flags 1
  host.leave();
  FreeLibrary(module);
  return finish(host, kExpected, static_cast<int>(sizeof kExpected / sizeof kExpected[0]),
                "every reply handed back once");
}
