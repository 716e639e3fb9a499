#include "panelhost/event_records.h"

#include <algorithm>
#include <cstring>

namespace panelhost {

control_event_data::control_event_data(std::string panel, std::string control,
                                       const std::string& message)
    : panel_(std::move(panel)), control_(std::move(control)), message_(message.c_str()), record_{} {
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
  const std::size_t length = std::min(text.size(), sizeof record.text - 1);
  std::memcpy(record.text, text.data(), length);
  record.text[length] = '\0';
  return record;
}

}  // namespace panelhost
