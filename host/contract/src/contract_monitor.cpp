#include "panelhost/contract_monitor.h"

namespace panelhost {

contract_monitor::contract_monitor(script_host& inner) : inner_(inner) {}

contract_monitor::~contract_monitor() {
  if (script_ != nullptr) {
    destroy();
  }
}

bool contract_monitor::create(load_vexa_client_script_fn factory, const char* basePath) {
  script_ = factory(this, basePath);
  return script_ != nullptr;
}

void contract_monitor::notify(void* data, int code, const std::string& /*event*/,
                              std::string* answer) {
  if (answer != nullptr) {
    answer->clear();
  }
  if (script_ == nullptr) {
    return;
  }
  char* result = script_->notify(data, code);
  if (code == 3 && result != nullptr) {
    if (answer != nullptr) {
      *answer = result;
    }
    script_->notify(result, 5);
  }
}

void contract_monitor::destroy() {
  delete script_;
  script_ = nullptr;
}

bool contract_monitor::alive() const {
  return script_ != nullptr;
}

int contract_monitor::hostInterfaceVersion() const {
  return inner_.hostInterfaceVersion();
}

char* contract_monitor::hostCommand(const char* text, int code) {
  return inner_.hostCommand(text, code);
}

const std::vector<contract_violation>& contract_monitor::violations() const {
  return violations_;
}

}  // namespace panelhost
