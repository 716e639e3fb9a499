// The records the host passes to notify. They are the host's, valid for one notify call,
// and only read by the script. On the 32-bit module the offsets are fixed (checked below).
#pragma once

#include <stddef.h>
#include <stdint.h>

// A message name.part.part=value, parsed in place; the host builds one for every control
// event and the script parses query texts into the same layout. It lives as long as the
// record that points at it.
struct dotted_message_record {
  static constexpr int kMaxParts = 32;

  // Never null: each points at an empty text or into `buffer`.
  const char* name;
  const char* parts[kMaxParts];
  const char* value;
  int32_t count;  // parts found, 0 to 32
  bool hasValue;  // an equals sign was found
  char* buffer;   // the parsed copy of the text, owned by whoever built the message
};

// Passed with code 2.
struct control_event_record {
  uint8_t hostReserved[8];               // the host's; the script never reads it
  const char* panel;                     // panel id, never null
  const char* control;                   // control id in the layout, never null
  const dotted_message_record* message;  // the event's message, never null (may be empty)
};

// Passed with code 1. The host chooses how much room the text has; the script reads it up
// to its NUL, which must lie inside the record.
constexpr size_t kRevertiveTextCapacity = 256;
struct revertive_record {
  int32_t device;
  int32_t hostReserved;  // the host's; the script never reads it
  int32_t index;         // for a router: the destination
  int32_t value;         // for a router: the source now routed to it
  char text[kRevertiveTextCapacity];
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(void*) == 4, "32-bit module");
static_assert(offsetof(control_event_record, panel) == 8, "control event: panel id");
static_assert(offsetof(control_event_record, control) == 12, "control event: control id");
static_assert(offsetof(control_event_record, message) == 16, "control event: message");
static_assert(offsetof(revertive_record, device) == 0, "revertive: device");
static_assert(offsetof(revertive_record, index) == 8, "revertive: index");
static_assert(offsetof(revertive_record, value) == 12, "revertive: value");
static_assert(offsetof(revertive_record, text) == 16, "revertive: text");
static_assert(offsetof(dotted_message_record, name) == 0, "dotted_message_record: name");
static_assert(offsetof(dotted_message_record, parts) == 4, "dotted_message_record: parts");
static_assert(sizeof(dotted_message_record::parts) == 128, "dotted_message_record: 32 parts");
static_assert(offsetof(dotted_message_record, value) == 132, "dotted_message_record: value");
static_assert(offsetof(dotted_message_record, count) == 136, "dotted_message_record: count");
static_assert(offsetof(dotted_message_record, hasValue) == 140, "dotted_message_record: hasValue");
static_assert(sizeof(bool) == 1, "dotted_message_record: hasValue is one byte");
static_assert(offsetof(dotted_message_record, buffer) == 144, "dotted_message_record: buffer");
#endif
