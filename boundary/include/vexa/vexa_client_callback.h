// The interface through which the host calls a panel script.
#pragma once

#include "vexa/abi.h"

// Event codes of notify.
enum : int {
  kEventRevertive = 1,
  kEventControl = 2,
  kEventQuery = 3,
  kEventTimer = 4,
  kEventReleaseAnswer = 5,
  kEventRecord = 6,
  kEventNumber = 7,
};

// The script object. The host owns it from the factory's return until it ends it through
// entry 0 (vexaDeleteScript); the host makes one call into it at a time, never from inside
// hostCommand (entry 0 included: a host does not end the script inside a call the script
// made), and none after entry 0. No exception crosses the boundary either way: none leaves
// the factory, entry 0 or notify, and none leaves hostCommand.
class vexa_client_callback {
 public:
#if VEXA_ABI_MSVC_TABLE
  // Entry 0: MSVC's scalar deleting destructor. Sends "AS" to the host (see
  // vexa_script_helper); no call may follow.
  virtual ~vexa_client_callback() = default;
#else
  // Entry 0, in the form of MSVC's scalar deleting destructor: destroys the script, which
  // sends "AS" to the host (see vexa_script_helper), and frees it when bit 0 of `flags` is
  // set. Returns the object's former address. No call may follow.
  virtual void* VEXA_THISCALL deleteScript(unsigned flags) = 0;
#endif

  // Entry 1. What `data` carries, by code; `data` is the host's and is only read, during
  // this call:
  //   1 a revertive_record, valid for this call;
  //   2 a control_event_record, valid for this call;
  //   3 a NUL-terminated query text or null; the result is null or a buffer that the module
  //     owns, which the host reads and then hands back exactly once with code 5;
  //   4 and 7 a number carried in the pointer's value, not a pointer;
  //   5 a buffer that an earlier code 3 returned (or null), which the module frees;
  //   6 a host record that the script does not read.
  // The result is null for every code but 3. No exception leaves this call.
  virtual char* VEXA_THISCALL notify(void* data, int code) = 0;

#if !VEXA_ABI_MSVC_TABLE
 protected:
  // Scripts are ended through entry 0 only.
  ~vexa_client_callback() = default;
#endif
};

#if !VEXA_ABI_MSVC_TABLE
// Entry 0 for a script class with a virtual destructor: what MSVC's scalar deleting
// destructor does. `script` is not used afterwards; the result is its former address.
template <typename Script>
void* vexaDeletingDestructor(Script* script, unsigned flags) {
  void* const address = script;
  if ((flags & 1u) != 0) {
    delete script;
  } else {
    script->~Script();
  }
  return address;  // NOLINT(clang-analyzer-cplusplus.NewDelete): the value only, never read through
}
#endif

// Ends `script` (owned by the caller, not used afterwards) as the platform's host does:
// entry 0 with bit 0 set, which is what `delete script` compiles to under MSVC.
inline void vexaDeleteScript(vexa_client_callback* script) {
  if (script == nullptr) {
    return;
  }
#if VEXA_ABI_MSVC_TABLE
  delete script;
#else
  script->deleteScript(1u);
#endif
}

// For hosts that hold a script in a smart pointer: ends it with vexaDeleteScript.
struct vexa_script_deleter {
  void operator()(vexa_client_callback* script) const { vexaDeleteScript(script); }
};
