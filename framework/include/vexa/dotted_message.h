// A message name.part.part=value, parsed in place. The host builds one for every control
// event and passes its address, so its layout is shared with the host.
#pragma once

#include <cstdint>

class dotted_message {
 public:
  static constexpr int kMaxParts = 32;

  // `text` is read during the call only (null is the empty message); the message keeps its
  // own copy in `buffer`.
  explicit dotted_message(const char* text);
  ~dotted_message();
  dotted_message(const dotted_message&) = delete;
  dotted_message& operator=(const dotted_message&) = delete;

  // Never null: each points at a shared static empty text or into `buffer`, and lives as
  // long as the message.
  const char* name;
  const char* parts[kMaxParts];
  const char* value;
  std::int32_t count;  // parts found, 0 to 32
  bool hasValue;       // an equals sign was found
  char* buffer;        // owned copy of the text, null for an empty text
};
