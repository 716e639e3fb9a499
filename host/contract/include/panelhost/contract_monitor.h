// Sits between a panel module and the host that serves it, and checks the contract of both
// sides on every call: replies handed back exactly once (and only those that must be), no
// pointer handed back that the host never gave, every query answer released, no call after
// destruction, no re-entrant call, no end of the script from inside a command it sent, no
// exception out of the host's hostCommand, no command code other than 0 or 5, no command from
// a thread the host did not call.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexa/load_vexa_client_script.h"
#include "vexa/script_host.h"

namespace panelhost {

// The rules the monitor checks, by the names it reports them under.
namespace rule {
// Module side.
inline constexpr char kReplyHandedBackOnce[] = "reply-handed-back-once";
inline constexpr char kReplyNotHandedBack[] = "reply-not-handed-back";
inline constexpr char kHandedBackPointerKnown[] = "handed-back-pointer-known";
inline constexpr char kCommandCodeValid[] = "command-code-valid";
inline constexpr char kCommandTextValid[] = "command-text-valid";
inline constexpr char kCommandWithinModuleCall[] = "command-within-module-call";
inline constexpr char kCommandOnCallingThread[] = "command-on-calling-thread";
inline constexpr char kQueryAnswerLive[] = "query-answer-live";
inline constexpr char kEndSessionLast[] = "end-session-last";
inline constexpr char kNotifyResultNull[] = "notify-result-null";
inline constexpr char kNoExceptionEscapes[] = "no-exception-escapes";
// Host side.
inline constexpr char kQueryAnswerReleased[] = "query-answer-released";
inline constexpr char kReleasedAnswerKnown[] = "released-answer-known";
inline constexpr char kNoCallAfterDestruction[] = "no-call-after-destruction";
inline constexpr char kNoReentrantCall[] = "no-reentrant-call";
inline constexpr char kNoEndInsideCommand[] = "no-end-inside-command";
inline constexpr char kNoExceptionFromHost[] = "no-exception-from-host";
inline constexpr char kScriptAlive[] = "script-alive";
inline constexpr char kRecordGiven[] = "record-given";
}  // namespace rule

struct contract_violation {
  std::string rule;    // the rule broken, e.g. "reply-handed-back-once"
  std::string event;   // the call that led to it, e.g. "notify code 2 (Take pressed)"
  std::string detail;  // what was expected and what came
};

// Whether `brokenRule` is one the host breaks (the rules under "Host side" above): a report
// of it names the host, not the module, as the one at fault.
bool hostSideRule(const std::string& brokenRule);
// "rule at event: detail", after "host fault: " for a rule of the host's side.
std::string describeViolation(const contract_violation& violation);

// The simulator calls the module only through this object; the module calls the host only
// through it (it is the script_host the module is given). `inner` executes the commands and
// must outlive the monitor.
//
// Every reply of `inner` reaches the module as a copy of the monitor's own; a copy that goes
// out of use (handed back, or its module call returned) is overwritten at once, and the
// records handed to notify are copies overwritten and freed when notify returns, so a module
// that keeps a pointer instead of copying reads trash (and trips the sanitizer builds).
// A call that breaks the contract in a way the other side would not survive (a foreign
// pointer, a call after destruction, a re-entrant call, an unknown command code, a command
// from another thread, a freed query answer) is reported and not passed on. So is a fault of
// the host behind it: an end of the script (destroy) from inside a command the script sent,
// and an exception out of inner's hostCommand, which the module gets as a null reply.
//
// The host calls the monitor from one thread at a time. The module may call hostCommand from
// any thread: one that is not the thread inside the current call (or, between calls, the
// thread of the last one) is refused without touching the monitor's state; its report joins
// the others when that call returns, or when the violations are next read.
class contract_monitor final : public script_host {
 public:
  explicit contract_monitor(script_host& inner);
  // Destroys a script still alive, so the module must still be loaded.
  ~contract_monitor();
  contract_monitor(const contract_monitor&) = delete;
  contract_monitor& operator=(const contract_monitor&) = delete;

  // Host side. `event` describes the call for reports.
  // Runs the factory with this monitor as the host; false when it gave no object.
  bool create(load_vexa_client_script_fn factory, const char* basePath);
  // Delivers one event. For code 3 a non-null answer is read at return, as the host reads it,
  // copied into `answer` and handed back with code 5 at once, as the host must (an answer in
  // freed memory is reported and neither copied nor handed back); for other codes `answer` is left
  // empty. Codes 1 and 2 must carry a revertive_record and a control_event_record; the module gets
  // copies.
  void notify(void* data, int code, const std::string& event, std::string* answer = nullptr);
  // Delivers `data` as it is, for scenarios that play the host's part by hand ("raw code"
  // events). A code 3 answer is returned and stays outstanding until a raw code 5 hands it
  // back; a code 5 whose pointer is no outstanding answer is reported and not delivered
  // (the module would free it). Answers still outstanding at destroy() are reported and
  // released there.
  char* notifyRaw(void* data, int code, const std::string& event);
  void destroy();
  bool alive() const;
  // The script has been created and destroyed; every further call is refused.
  bool destroyed() const { return destroyed_; }

  // Module side.
  int hostInterfaceVersion() const override;
  char* hostCommand(const char* text, int code) override;

  // In the order found; after kMaxKept only the count goes on.
  static constexpr std::size_t kMaxKept = 256;
  const std::vector<contract_violation>& violations() const;
  std::size_t violationCount() const;
  bool clean() const { return violationCount() == 0; }

  // For a host that also calls the script's own methods (a test driving the object): the
  // script while it lives, and a bracket for one such call, inside which the script's
  // commands are checked as inside notify. Where notify would be refused, opening one is
  // reported and brackets nothing.
  vexa_client_callback* script() const { return script_; }
  class direct_call {
   public:
    direct_call(contract_monitor& monitor, const std::string& event);
    ~direct_call();
    direct_call(const direct_call&) = delete;
    direct_call& operator=(const direct_call&) = delete;

   private:
    contract_monitor& monitor_;
    bool entered_;
  };

  // Called, after the report, when the module sends "AS" outside the destructor: a script
  // ended by a call that cannot end it, whose further calls cannot be trusted.
  std::function<void()> onEndSessionOutsideDestructor;

 private:
  enum class reply_kind { read, kept };
  struct live_reply {
    std::unique_ptr<char[]> copy;
    char* original;  // inner's reply, released when the copy comes back (read replies)
    reply_kind kind;
    std::string command;
  };
  enum class retired_why { handedBack, notHandedBackInCall, kept, keptHandedBack };
  struct retired_reply {
    std::unique_ptr<char[]> copy;  // trashed, kept allocated so its address is not reused
    retired_why why;
    std::string command;
  };

  class call_scope;

  bool enterCall(const std::string& event, const char* what);
  void beginCall();
  void endCall();
  bool answerLive(const char* answer, std::string& copy);
  void refuseForeignThread(const char* text, int code);
  void takeForeignReports() const;
  char* deliver(void* data, int code);
  void checkResult(int code, const char* result);
  void report(const char* brokenRule, const std::string& detail);
  char* execute(const char* text);
  // inner's hostCommand, with an exception caught and reported (null then).
  char* callInner(const char* text, int code);
  void handBack(const char* text);
  void retire(const char* copy, live_reply&& reply, retired_why why);

  script_host& inner_;
  vexa_client_callback* script_ = nullptr;
  bool created_ = false;
  bool destroyed_ = false;
  bool inCall_ = false;
  bool destroying_ = false;
  bool inCommand_ = false;  // inside inner's hostCommand
  bool endSessionSent_ = false;
  std::string event_;      // the call running now, or the last one
  std::string callState_;  // for hostCommand outside a call: "before", "after" ...
  std::map<const char*, live_reply> live_;
  std::map<const char*, retired_reply> retired_;
  std::deque<const char*> retiredOrder_;
  std::vector<std::string> pendingNullNames_;   // RN commands whose null is not back yet
  std::map<const char*, std::string> answers_;  // raw code 3 answers not yet released
  mutable std::vector<contract_violation> violations_;
  mutable std::size_t violationCount_ = 0;

  // The thread the module may send commands from; what the others did waits under the lock.
  std::atomic<std::thread::id> callThread_{std::this_thread::get_id()};
  mutable std::mutex foreignLock_;
  std::string foreignEvent_;  // what a command from another thread is reported against
  mutable std::vector<contract_violation> foreign_;
  mutable std::size_t foreignCount_ = 0;
};

}  // namespace panelhost
