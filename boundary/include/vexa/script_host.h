// The panel host as the module sees it: one object whose one used entry is hostCommand, and
// the rule of which replies come back to it.
#pragma once

#include "vexa/abi.h"

// The host owns this object; it outlives the script object created for it, and the module
// never deletes it (hence the protected, non-virtual destructor).
class script_host {
 public:
  // Entry 0; the module never calls it. It is not a destructor, so hostCommand is entry 1
  // under every compiler's table layout.
  virtual int VEXA_THISCALL hostInterfaceVersion() const = 0;

  // Entry 1. Called by the module only from inside the factory, notify and the destructor,
  // on the host's calling thread, and returns before the module goes on.
  // code 0: `text` (NUL-terminated, owned by the module, valid for this call only) is a
  //   command; the result is null or a NUL-terminated reply owned by the host, which stays
  //   valid until the module hands it back with code 5 (vexaReplyHandedBack says which
  //   replies are), or for the others until the module's call into the host's entry returns.
  // code 5: `text` is a reply this host returned; the host releases it; null is ignored. The
  //   result is ignored.
  // What a module may count on from every host, whatever its faults: no exception leaves
  // this call (a host that fails answers null), and the host never ends the script (entry 0)
  // nor calls into it from inside this call, so the script's object is alive when it returns.
  virtual char* VEXA_THISCALL hostCommand(const char* text, int code) = 0;

 protected:
  ~script_host() = default;
};

enum : int {
  kHostCommandExecute = 0,
  kHostCommandRelease = 5,
};

// True when the module reads the reply of the command `text` and hands it back with code 5
// before its call into the module returns: "SD", "XI", "TG" and "RN". The reply of "PS" is
// only tested against null; the replies of every other command stay the host's.
inline bool vexaReplyHandedBack(const char* text) {
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') {
    return false;
  }
  if (text[2] != '\0' && text[2] != ' ') {
    return false;
  }
  const char a = text[0];
  const char b = text[1];
  return (a == 'S' && b == 'D') || (a == 'X' && b == 'I') || (a == 'T' && b == 'G') ||
         (a == 'R' && b == 'N');
}

// True when a null reply of `text` is handed back too (as null): only "RN" does that.
inline bool vexaNullReplyHandedBack(const char* text) {
  return vexaReplyHandedBack(text) && text[0] == 'R';
}
