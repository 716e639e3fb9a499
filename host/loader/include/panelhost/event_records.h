// Builds the records the host passes to notify, laid out as the module reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vexa/records.h"

namespace panelhost {

// A control event with its message, owning every text the record points at. The record stays
// valid, unchanged, as long as this object lives and is not moved. The message is split as
// the platform's host splits it: the name up to the first '.' or '=', up to 32 parts after
// each '.', and the value after the first '='.
class control_event_data {
 public:
  control_event_data(std::string panel, std::string control, const std::string& message);
  control_event_data(const control_event_data&) = delete;
  control_event_data& operator=(const control_event_data&) = delete;

  control_event_record* record() { return &record_; }

 private:
  void splitMessage();
  std::string panel_;
  std::string control_;
  std::string messageText_;  // the message, cut in place
  dotted_message_record message_;
  control_event_record record_;
};

// A revertive record; a text longer than the record holds is cut at its capacity.
revertive_record makeRevertive(int device, int index, int value, const std::string& text);

// Codes 4 and 7 carry a number in the pointer's value.
inline void* numberAsData(int number) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(number));
}

}  // namespace panelhost
