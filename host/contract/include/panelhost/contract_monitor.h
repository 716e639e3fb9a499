// Sits between a panel module and the host that serves it, and checks the contract of both
// sides on every call: replies handed back exactly once (and only those that must be), no
// pointer handed back that the host never gave, every query answer released, no call after
// destruction, no re-entrant call, no command code other than 0 or 5.
#pragma once

#include <string>
#include <vector>

#include "vexa/load_vexa_client_script.h"
#include "vexa/script_host.h"

namespace panelhost {

struct contract_violation {
  std::string check;   // the check's name, e.g. "reply-handed-back-once"
  std::string event;   // the call that led to it, e.g. "notify code 2 (Take pressed)"
  std::string detail;  // what was expected and what came
};

// The simulator calls the module only through this object; the module calls the host only
// through it (it is the script_host the module is given). `inner` executes the commands and
// must outlive the monitor.
class contract_monitor final : public script_host {
 public:
  explicit contract_monitor(script_host& inner);
  ~contract_monitor();
  contract_monitor(const contract_monitor&) = delete;
  contract_monitor& operator=(const contract_monitor&) = delete;

  // Host side. `event` describes the call for reports.
  bool create(load_vexa_client_script_fn factory, const char* basePath);
  // Delivers one event. For code 3 a non-null answer is copied into `answer` and handed back
  // with code 5 at once, as the host must; for other codes `answer` is left empty.
  void notify(void* data, int code, const std::string& event, std::string* answer = nullptr);
  void destroy();
  bool alive() const;

  // Module side.
  int hostInterfaceVersion() const override;
  char* hostCommand(const char* text, int code) override;

  const std::vector<contract_violation>& violations() const;

 private:
  script_host& inner_;
  vexa_client_callback* script_ = nullptr;
  std::vector<contract_violation> violations_;
};

}  // namespace panelhost
