// A message name.part.part=value, parsed in place into the layout the host shares
// (dotted_message_record).
#pragma once

#include "vexa/records.h"

class dotted_message : public dotted_message_record {
 public:
  // `text` is read during the call only (null is the empty message); the message keeps its
  // own copy in `buffer`. Every entry points at a shared static empty text or into
  // `buffer`, and lives as long as the message.
  explicit dotted_message(const char* text);
  ~dotted_message();
  dotted_message(const dotted_message&) = delete;
  dotted_message& operator=(const dotted_message&) = delete;
};

static_assert(sizeof(dotted_message) == sizeof(dotted_message_record),
              "a parsed message is exactly the shared layout");
