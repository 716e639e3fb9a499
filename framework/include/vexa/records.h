// The records the host passes to notify. They are the host's, valid for one notify call,
// and only read by the script. On the 32-bit module the offsets are fixed (checked below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/dotted_message.h"

// Passed with code 2.
struct control_event_record {
  std::uint8_t hostReserved[8];   // the host's; the script never reads it
  const char* panel;              // panel id, never null
  const char* control;            // control id in the layout, never null
  const dotted_message* message;  // the event's message, never null (may be empty)
};

// Passed with code 1. The host chooses how much room the text has; the script reads it up
// to its NUL, which must lie inside the record.
constexpr std::size_t kRevertiveTextCapacity = 256;
struct revertive_record {
  std::int32_t device;
  std::int32_t hostReserved;  // the host's; the script never reads it
  std::int32_t index;         // for a router: the destination
  std::int32_t value;         // for a router: the source now routed to it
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
static_assert(offsetof(dotted_message, name) == 0, "dotted_message: name");
static_assert(offsetof(dotted_message, parts) == 4, "dotted_message: parts");
static_assert(sizeof(dotted_message::parts) == 128, "dotted_message: 32 parts");
static_assert(offsetof(dotted_message, value) == 132, "dotted_message: value");
static_assert(offsetof(dotted_message, count) == 136, "dotted_message: count");
static_assert(offsetof(dotted_message, hasValue) == 140, "dotted_message: hasValue");
static_assert(sizeof(bool) == 1, "dotted_message: hasValue is one byte");
static_assert(offsetof(dotted_message, buffer) == 144, "dotted_message: buffer");
#endif
