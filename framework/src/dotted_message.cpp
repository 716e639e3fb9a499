/*
 * Cuts an owned copy at its dots and at the first '=', leaving pointers into it: "a.b=c.d" gives
 * name "a", one part "b" and value "c.d", since scanning stops at '='.
 */
#include "vexa/dotted_message.h"

#include <cstring>

namespace {
const char kEmpty[] = "";
}

dotted_message::dotted_message(const char* text) : dotted_message_record() {
  name = kEmpty;
  value = kEmpty;
  count = 0;
  hasValue = false;
  buffer = nullptr;
  for (const char*& part : parts) {
    part = kEmpty;
  }
  if (text == nullptr || *text == '\0') {
    return;
  }
  const std::size_t length = std::strlen(text);
  buffer = new char[length + 1];
  std::memcpy(buffer, text, length + 1);

  for (char* p = buffer; *p != '\0' && count < kMaxParts; ++p) {
    if (*p == '.') {
      // Compares addresses, not contents: "=5" gets an empty name inside the buffer, which still
      // counts as set.
      if (name == kEmpty) {
        name = buffer;
      }
      *p = '\0';
      parts[count++] = p + 1;
    } else if (*p == '=') {
      if (name == kEmpty) {
        name = buffer;
      }
      *p = '\0';
      hasValue = true;
      value = p + 1;
      break;
    }
  }
  if (name == kEmpty) {
    name = buffer;
  }
}

dotted_message::~dotted_message() {
  delete[] buffer;
}
