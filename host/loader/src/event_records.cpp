/*
 * Builds the records that carry control events and revertives. A control event keeps its own copy
 * of the message, cuts it up in place and points its record at the pieces, so those pointers are
 * good only while the event lives. A revertive record holds its text itself.
 */
#include "panelhost/event_records.h"

#include <algorithm>
#include <cstring>

namespace panelhost {

namespace {
const char kEmpty[] = "";
}

// Each separator becomes a NUL, so "a.b=c.d" gives name "a", one part "b" and value "c.d".
// Scanning also ends at kMaxParts parts; the last one then keeps the rest.
void control_event_data::splitMessage() {
  message_.name = kEmpty;
  message_.value = kEmpty;
  for (const char*& part : message_.parts) {
    part = kEmpty;
  }
  if (messageText_.empty()) {
    return;
  }
  char* const text = &messageText_[0];
  message_.buffer = text;
  message_.name = text;
  for (char* p = text; *p != '\0' && message_.count < dotted_message_record::kMaxParts; ++p) {
    if (*p == '.') {
      *p = '\0';
      message_.parts[message_.count++] = p + 1;
    } else if (*p == '=') {
      *p = '\0';
      message_.hasValue = true;
      message_.value = p + 1;
      break;
    }
  }
}

control_event_data::control_event_data(std::string panel, std::string control,
                                       const std::string& message)
    : panel_(std::move(panel)),
      control_(std::move(control)),
      messageText_(message.c_str()),  // up to a NUL, as the text reaches the script
      message_{},
      record_{} {
  splitMessage();
  std::memset(record_.hostReserved, 0, sizeof record_.hostReserved);
  record_.panel = panel_.c_str();
  record_.control = control_.c_str();
  record_.message = &message_;
}

revertive_record makeRevertive(int device, int index, int value, const std::string& text) {
  revertive_record record{};
  record.device = device;
  record.index = index;
  record.value = value;
  // Longer text is cut to leave room for the terminator.
  const std::size_t length = std::min(text.size(), sizeof record.text - 1);
  std::memcpy(record.text, text.data(), length);
  record.text[length] = '\0';
  return record;
}

}  // namespace panelhost
