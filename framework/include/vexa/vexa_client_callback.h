// The interface through which the host calls a panel script.
#pragma once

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

// The script object. The host owns it from the factory's return until it deletes it through
// this interface (slot 0); the host makes one call into it at a time, never from inside
// hostCommand, and none after delete.
class vexa_client_callback {
 public:
  // Slot 0. Sends "AS" to the host (see vexa_script_helper); no call may follow.
  virtual ~vexa_client_callback() = default;

  // Slot 1. What `data` carries, by code; `data` is the host's and is only read, during
  // this call:
  //   1 a revertive_record, valid for this call;
  //   2 a control_event_record, valid for this call;
  //   3 a NUL-terminated query text or null; the result is null or a buffer that the module
  //     owns, which the host reads and then hands back exactly once with code 5;
  //   4 and 7 a number carried in the pointer's value, not a pointer;
  //   5 a buffer that an earlier code 3 returned (or null), which the module frees;
  //   6 a host record that the script does not read.
  // The result is null for every code but 3. No exception leaves this call.
  virtual char* notify(void* data, int code) = 0;
};
