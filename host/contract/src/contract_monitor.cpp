/*
 * Passes calls between a host and a panel module in both directions and records the breaches of
 * the contract it finds. A call into the module is first admitted and its event name stored, then
 * bracketed: opening the bracket notes the thread, closing it settles every reply still out.
 * Commands from the module are executed only inside a bracket and on its thread; their replies go
 * out as tracked copies, which end up overwritten in a quarantine. Reports share one current event
 * name, so it must be set before the bracket opens. Commands from other threads touch only a
 * separate set of fields under a lock, merged in later.
 */
#include "panelhost/contract_monitor.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "panelhost/text_rules.h"
#include "vexa/records.h"
#include "vexa/vexa_client_callback.h"

namespace panelhost {

namespace {

// What a copy the module must no longer read is overwritten with.
constexpr char kTrash = '#';
// How many retired replies stay allocated, so that a late hand-back is still recognised.
constexpr std::size_t kQuarantine = 4096;

// Takes the text up to the first blank: "RN 5" gives "RN", and "AS", which has no blank, comes
// back whole. `text` must not be null.
std::string commandCode(const char* text) {
  const char* blank = std::strchr(text, ' ');
  return blank == nullptr ? std::string(text) : std::string(text, blank);
}

// Copies the terminator too. `text` must not be null, as its length is measured without a test.
std::unique_ptr<char[]> copyText(const char* text) {
  const std::size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

// Overwrites a block the module must no longer read. Through volatile, so that the compiler
// keeps the writes even right before the block is freed.
void overwrite(void* block, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(kTrash);
  }
}

// The terminator stays, so "abc" becomes "###" and a late reader still finds a text that ends
// where the old one did.
void trash(char* text) {
  overwrite(text, std::strlen(text));
}

// Whether `answer` no longer reads as `copy` once the allocator has given out again what was
// freed last: a block freed just now is the next one of its size, so taking one of every
// small size and filling it shows an answer in freed memory where no sanitizer watches.
bool changesWhenFreedBlocksAreReused(const char* answer, const std::string& copy) {
  constexpr std::size_t kSizes = 128;  // 8 to 1024 bytes, in steps of 8
  void* blocks[kSizes];
  // All the blocks are held until the comparison is done. Freeing each one before taking the next
  // would let the allocator hand out the same few blocks again, and the freed answer might never
  // be covered.
  for (std::size_t i = 0; i < kSizes; ++i) {
    const std::size_t size = 8 * (i + 1);
    blocks[i] = std::malloc(size);
    if (blocks[i] != nullptr) {
      overwrite(blocks[i], size);
    }
  }
  // The terminator is compared as well, so an answer that only lost its end counts as changed.
  const bool changed = std::memcmp(answer, copy.c_str(), copy.size() + 1) != 0;
  for (void* block : blocks) {
    std::free(block);
  }
  return changed;
}

// The host's records as the module gets them: copies that are overwritten and freed when
// notify returns.
class revertive_copy {
 public:
  explicit revertive_copy(const revertive_record& original) : record_(new revertive_record) {
    std::memcpy(record_.get(), &original, sizeof original);
  }
  // A destructor's body runs before the members are destroyed, so the block is still allocated
  // while it is overwritten.
  ~revertive_copy() { overwrite(record_.get(), sizeof *record_); }
  revertive_copy(const revertive_copy&) = delete;
  revertive_copy& operator=(const revertive_copy&) = delete;
  void* data() { return record_.get(); }

 private:
  std::unique_ptr<revertive_record> record_;
};

class control_event_copy {
 public:
  // A deep copy: the panel, the control, the message and each of its texts get blocks of their
  // own, so no pointer the module finds in them leads to the host's memory. All kMaxParts slots
  // are copied, whatever `count` says, so the unused ones must also point to a terminated text, as
  // must the name and the value.
  explicit control_event_copy(const control_event_record& original)
      : panel_(copyText(original.panel)),
        control_(copyText(original.control)),
        message_(new dotted_message_record()),
        record_(new control_event_record) {
    const dotted_message_record& from = *original.message;
    name_ = copyText(from.name);
    value_ = copyText(from.value);
    message_->name = name_.get();
    message_->value = value_.get();
    for (int i = 0; i < dotted_message_record::kMaxParts; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      parts_[slot] = copyText(from.parts[slot]);
      message_->parts[slot] = parts_[slot].get();
    }
    message_->count = from.count;
    message_->hasValue = from.hasValue;
    std::memcpy(record_->hostReserved, original.hostReserved, sizeof original.hostReserved);
    record_->panel = panel_.get();
    record_->control = control_.get();
    record_->message = message_.get();
  }
  ~control_event_copy() {
    trash(panel_.get());
    trash(control_.get());
    trash(name_.get());
    trash(value_.get());
    for (auto& part : parts_) {
      trash(part.get());
    }
    message_->count = -1;
    overwrite(record_.get(), sizeof *record_);
  }
  control_event_copy(const control_event_copy&) = delete;
  control_event_copy& operator=(const control_event_copy&) = delete;
  void* data() { return record_.get(); }

 private:
  std::unique_ptr<char[]> panel_;
  std::unique_ptr<char[]> control_;
  std::unique_ptr<char[]> name_;
  std::unique_ptr<char[]> value_;
  std::unique_ptr<char[]> parts_[dotted_message_record::kMaxParts];
  std::unique_ptr<dotted_message_record> message_;
  std::unique_ptr<control_event_record> record_;
};

}  // namespace

// Compares by content, not by address. A rule missing from this list counts as the module's, so a
// new host-side rule must be added here or its reports will put the blame on the module.
bool hostSideRule(const std::string& brokenRule) {
  for (const char* hostRule :
       {rule::kQueryAnswerReleased, rule::kReleasedAnswerKnown, rule::kNoCallAfterDestruction,
        rule::kNoReentrantCall, rule::kNoEndInsideCommand, rule::kNoExceptionFromHost,
        rule::kScriptAlive, rule::kRecordGiven}) {
    if (brokenRule == hostRule) {
      return true;
    }
  }
  return false;
}

std::string describeViolation(const contract_violation& violation) {
  return (hostSideRule(violation.rule) ? "host fault: " : "") + violation.rule + " at " +
         violation.event + ": " + violation.detail;
}

// Brackets one call into the module: what the module does with the host's replies is
// settled when it returns.
class contract_monitor::call_scope {
 public:
  // Does not open the call itself: the user runs beginCall first. The destructor then closes the
  // call on every way out, also when a handler returns after an exception from the module.
  explicit call_scope(contract_monitor& monitor) : monitor_(monitor) {}
  ~call_scope() { monitor_.endCall(); }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;

 private:
  contract_monitor& monitor_;
};

contract_monitor::contract_monitor(script_host& inner)
    : inner_(inner), foreignEvent_("no module call (before the script was created)") {}

// The script is destroyed here only when no call is running. endCall empties `live_`, so the loop
// below finds something only if the monitor goes away in the middle of a call; inner's own replies
// are then released, while kept ones stay with it.
contract_monitor::~contract_monitor() {
  if (script_ != nullptr && !inCall_) {
    destroy();
  }
  // Nothing may be left with the inner host.
  for (auto& entry : live_) {
    if (entry.second.kind == reply_kind::read) {
      callInner(entry.second.original, kHostCommandRelease);
    }
  }
}

// Files the breach under the current `event_`, so callers set that first. Reports waiting from
// other threads are merged before this one, which keeps the list close to the order of events.
void contract_monitor::report(const char* brokenRule, const std::string& detail) {
  takeForeignReports();
  ++violationCount_;
  if (violations_.size() < kMaxKept) {
    violations_.push_back({brokenRule, event_, detail});
  }
}

void contract_monitor::takeForeignReports() const {
  const std::lock_guard<std::mutex> lock(foreignLock_);
  for (contract_violation& found : foreign_) {
    if (violations_.size() < kMaxKept) {
      violations_.push_back(std::move(found));
    }
  }
  // The count is added from its own counter, not from the size of the list, because the list stops
  // at kMaxKept: 300 refused commands leave 256 entries but count as 300.
  violationCount_ += foreignCount_;
  foreign_.clear();
  foreignCount_ = 0;
}

const std::vector<contract_violation>& contract_monitor::violations() const {
  takeForeignReports();
  return violations_;
}

std::size_t contract_monitor::violationCount() const {
  takeForeignReports();
  return violationCount_;
}

bool contract_monitor::alive() const {
  return script_ != nullptr;
}

// ---- host side ----------------------------------------------------------------------------

bool contract_monitor::enterCall(const std::string& event, const char* what) {
  // A command runs only while a call is running, so the re-entrancy test below would also stop
  // this destroy, but under the wrong rule. This test therefore has to come first.
  if (inCommand_ && std::strcmp(what, "destroy") == 0) {
    report(rule::kNoEndInsideCommand,
           "destroy (" + event + ") from inside the command the script sent during " +
               quote(event_) + "; not delivered: the script goes on in the call it made");
    return false;
  }
  if (inCall_) {
    // Reported against the call that is running, which is where the fault shows.
    report(rule::kNoReentrantCall, std::string(what) + " (" + event + ") while " + quote(event_) +
                                       " is still running; not delivered");
    return false;
  }
  // Replaced only once no call is known to be running. Set any earlier, a refused re-entrant call
  // would put its name on the later reports of the call it interrupted.
  event_ = event;
  if (destroyed_) {
    report(rule::kNoCallAfterDestruction,
           std::string(what) + " after the script was destroyed; not delivered");
    return false;
  }
  return true;
}

bool contract_monitor::create(load_vexa_client_script_fn factory, const char* basePath) {
  if (!enterCall("create", "create")) {
    return false;
  }
  if (created_) {
    report(rule::kScriptAlive, "create while a script exists; not delivered");
    return false;
  }
  // Set before the factory runs and never cleared, so a factory that fails or throws uses up the
  // monitor's single attempt. `script_` is still null while the factory runs; commands sent from
  // there are accepted because they are tested against the open call, not against the script.
  created_ = true;
  beginCall();
  call_scope scope(*this);
  try {
    script_ = factory(this, basePath);
  } catch (...) {
    report(rule::kNoExceptionEscapes, "an exception left the factory");
    script_ = nullptr;
  }
  return script_ != nullptr;
}

// The script's dynamic type is the module's, which the host cannot know (a module of another
// compiler carries no type information the host could read), so the sanitizer's check of
// it does not apply to calls into the module; the table-layout check finds a foreign table.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
char* contract_monitor::deliver(void* data, int code) {
  // Needs a live script and `event_` already set. The result is checked while the call is still
  // open, so a report about it comes ahead of those on replies not handed back. After an exception
  // the caller gets null, the same as for no answer.
  beginCall();
  call_scope scope(*this);
  char* result = nullptr;
  try {
    result = script_->notify(data, code);
  } catch (...) {
    report(rule::kNoExceptionEscapes, "an exception left notify");
    return nullptr;
  }
  checkResult(code, result);
  return result;
}

contract_monitor::direct_call::direct_call(contract_monitor& monitor, const std::string& event)
    : monitor_(monitor), entered_(monitor.enterCall(event, "a direct call")) {
  // `entered_` stays true only for a bracket that really opened. The destructor depends on that: a
  // refused one, made while another call was running, would otherwise end that call and settle its
  // replies too early.
  if (entered_ && monitor_.script_ == nullptr) {
    monitor_.report(rule::kScriptAlive, "a direct call without a script object");
    entered_ = false;
  }
  if (entered_) {
    monitor_.beginCall();
  }
}

contract_monitor::direct_call::~direct_call() {
  if (entered_) {
    monitor_.endCall();
  }
}

void contract_monitor::checkResult(int code, const char* result) {
  // The pointer is only reported, not released: nothing says who owns it.
  if (code != kEventQuery && result != nullptr) {
    report(rule::kNotifyResultNull,
           "notify with code " + std::to_string(code) + " returned a pointer; only code 3 may");
  }
}

void contract_monitor::notify(void* data, int code, const std::string& event, std::string* answer) {
  if (answer != nullptr) {
    answer->clear();
  }
  // A hand-back goes through notifyRaw because it has the test against the outstanding answers.
  // Only answers obtained through notifyRaw can pass it, since this method hands its own back at
  // once and never lists them.
  if (code == kEventReleaseAnswer) {
    notifyRaw(data, code, event);
    return;
  }
  if (!enterCall(event, "notify")) {
    return;
  }
  if (script_ == nullptr) {
    report(rule::kScriptAlive, "notify without a script object; not delivered");
    return;
  }
  if ((code == kEventRevertive || code == kEventControl) && data == nullptr) {
    report(rule::kRecordGiven, "notify with code " + std::to_string(code) +
                                   " and no record; the module reads it without a test");
    return;
  }
  if (code == kEventRevertive) {
    revertive_copy copy(*static_cast<const revertive_record*>(data));
    deliver(copy.data(), code);
  } else if (code == kEventControl) {
    control_event_copy copy(*static_cast<const control_event_record*>(data));
    deliver(copy.data(), code);
  } else if (code == kEventQuery) {
    // A null query is passed on as null, so the module meets it as the host sent it.
    std::unique_ptr<char[]> query = data == nullptr ? nullptr : copyText(static_cast<char*>(data));
    char* result = deliver(query.get(), code);
    if (query != nullptr) {
      trash(query.get());
    }
    if (result == nullptr || script_ == nullptr) {
      return;
    }
    std::string copy;
    if (!answerLive(result, copy)) {
      return;
    }
    if (answer != nullptr) {
      *answer = std::move(copy);
    }
    // The release is a call of its own, with its own settling of replies; the changed name tells
    // its faults from those of the query.
    event_ = event + " (answer handed back)";
    deliver(result, kEventReleaseAnswer);
  } else {
    deliver(data, code);
  }
}

char* contract_monitor::notifyRaw(void* data, int code, const std::string& event) {
  if (!enterCall(event, "notify")) {
    return nullptr;
  }
  if (script_ == nullptr) {
    report(rule::kScriptAlive, "notify without a script object; not delivered");
    return nullptr;
  }
  if ((code == kEventRevertive || code == kEventControl) && data == nullptr) {
    report(rule::kRecordGiven, "notify with code " + std::to_string(code) +
                                   " and no record; the module reads it without a test");
    return nullptr;
  }
  // A null pointer with code 5 skips this test and is delivered.
  if (code == kEventReleaseAnswer && data != nullptr) {
    const auto found = answers_.find(static_cast<const char*>(data));
    if (found == answers_.end()) {
      report(rule::kReleasedAnswerKnown,
             "code 5 with a pointer that is no outstanding query answer of this script; not "
             "delivered, since the module would free it");
      return nullptr;
    }
    // Taken off the list before delivery, so handing the same pointer back again is reported and
    // does not reach the module.
    answers_.erase(found);
  }
  char* result = deliver(data, code);
  if (code == kEventQuery && result != nullptr) {
    std::string copy;
    if (!answerLive(result, copy)) {
      return nullptr;
    }
    // The query's event is kept with the pointer so that destroy can name the query whose answer
    // was never released.
    answers_[result] = event;
  }
  return result;
}

bool contract_monitor::answerLive(const char* answer, std::string& copy) {
  // The copy must be taken before the heap is stirred, as it is what the answer is compared with
  // afterwards. It is filled even when the result is false, so callers use it only on true.
  copy = answer;
  if (!changesWhenFreedBlocksAreReused(answer, copy)) {
    return true;
  }
  report(rule::kQueryAnswerLive,
         "the answer changed before it was handed back: it lies in memory that was freed; not "
         "handed back, since the module would free it again");
  return false;
}

void contract_monitor::destroy() {
  if (!enterCall("destroy", "destroy")) {
    return;
  }
  if (script_ == nullptr) {
    report(rule::kScriptAlive, "destroy without a script object");
    return;
  }
  // The host must have handed every answer back; do it now so the module can free them.
  while (!answers_.empty()) {
    // The pointer and the event are taken out before the erase, which ends the entry's life. The
    // missing release is reported under "destroy", while faults during the late release carry the
    // name of the query.
    const auto first = answers_.begin();
    char* answer = const_cast<char*>(first->first);
    const std::string query = quote(first->second);
    answers_.erase(first);
    event_ = "destroy";
    report(rule::kQueryAnswerReleased,
           "the answer to " + query + " was never handed back with code 5");
    event_ = "destroy (releasing the answer to " + query + ")";
    deliver(answer, kEventReleaseAnswer);
  }
  event_ = "destroy";
  // Set only after the late releases above, so an "AS" sent during one of them is still refused as
  // sent outside the destructor.
  destroying_ = true;
  {
    beginCall();
    call_scope scope(*this);
    try {
      vexaDeleteScript(script_);
    } catch (...) {
      report(rule::kNoExceptionEscapes, "an exception left the destructor");
    }
    // Cleared after an exception too, so that the script is not deleted a second time. The block
    // around it closes the call, and with it settles the destructor's replies, before the monitor
    // counts as destroyed.
    script_ = nullptr;
  }
  destroying_ = false;
  destroyed_ = true;
  // Can be judged only once the destructor is over. An "AS" refused earlier does not count, as it
  // never set this flag.
  if (!endSessionSent_) {
    report(rule::kEndSessionLast, "the destructor did not send \"AS\"");
  }
}

// The thread is noted anew for each call, so the host may change threads between calls. Other
// threads must not read `event_`, which has no lock; they get the copy made here under one, so
// `event_` has to be final by now.
void contract_monitor::beginCall() {
  inCall_ = true;
  callThread_ = std::this_thread::get_id();
  const std::lock_guard<std::mutex> lock(foreignLock_);
  foreignEvent_ = event_;
}

void contract_monitor::endCall() {
  takeForeignReports();
  {
    // The lock is held only for this block. The reports below take the same mutex through
    // takeForeignReports, and it is not recursive, so holding on to it would deadlock.
    const std::lock_guard<std::mutex> lock(foreignLock_);
    foreignEvent_ = "no module call (after " + quote(event_) + " returned)";
  }
  for (auto it = live_.begin(); it != live_.end();) {
    // Each entry is moved out and erased before anything is reported or released, and the erase
    // supplies the next iterator. The map is ordered by address, so several missing hand-backs are
    // not reported in the order of their commands.
    live_reply reply = std::move(it->second);
    const char* copy = it->first;
    it = live_.erase(it);
    if (reply.kind == reply_kind::read) {
      report(rule::kReplyHandedBackOnce,
             "the reply to " + quote(reply.command) +
                 " was not handed back with code 5 before the call returned");
      // Released in the module's place, so inner gets its reply back even though the module forgot
      // it.
      callInner(reply.original, kHostCommandRelease);
      retire(copy, std::move(reply), retired_why::notHandedBackInCall);
    } else {
      retire(copy, std::move(reply), retired_why::kept);
    }
  }
  for (const std::string& command : pendingNullNames_) {
    report(rule::kReplyHandedBackOnce,
           "the null reply to " + quote(command) +
               " was not handed back with code 5 before the call returned");
  }
  pendingNullNames_.clear();
  // Cleared last, so that a call made by inner during the releases above is still refused as
  // re-entrant.
  inCall_ = false;
}

// Moving the owner does not move the block, so `copy` remains the right key. The quarantine holds
// 4096 replies: retiring the 4097th frees the oldest, and its pointer is then no longer recognised
// as one given out.
void contract_monitor::retire(const char* copy, live_reply&& reply, retired_why why) {
  trash(reply.copy.get());
  retired_[copy] = {std::move(reply.copy), why, std::move(reply.command)};
  retiredOrder_.push_back(copy);
  if (retiredOrder_.size() > kQuarantine) {
    retired_.erase(retiredOrder_.front());
    retiredOrder_.pop_front();
  }
}

// ---- module side --------------------------------------------------------------------------

int contract_monitor::hostInterfaceVersion() const {
  return inner_.hostInterfaceVersion();
}

void contract_monitor::refuseForeignThread(const char* text, int code) {
  // The text is read only for an execute; with code 5 it is the pointer of a reply, so the report
  // names just the code.
  const std::string what =
      code == kHostCommandExecute && text != nullptr ? quote(text) : "code " + std::to_string(code);
  const std::lock_guard<std::mutex> lock(foreignLock_);
  ++foreignCount_;
  if (foreign_.size() < kMaxKept) {
    foreign_.push_back({rule::kCommandOnCallingThread, foreignEvent_,
                        "hostCommand " + what +
                            " from a thread other than the one the host called; not executed"});
  }
}

char* contract_monitor::hostCommand(const char* text, int code) {
  // Nothing but the thread id may be read here before the thread is known to be the host's.
  if (std::this_thread::get_id() != callThread_.load()) {
    refuseForeignThread(text, code);
    return nullptr;
  }
  if (!inCall_) {
    const std::string what = code == kHostCommandExecute && text != nullptr
                                 ? quote(text)
                                 : "code " + std::to_string(code);
    // The name is put back after the report. Otherwise a second stray command would wrap the first
    // one's text in another "after ... returned" and lose the call that really came last.
    const std::string saved = event_;
    event_ = !created_    ? "no module call (before the script was created)"
             : destroyed_ ? "no module call (after the script was destroyed)"
                          : "no module call (after " + quote(saved) + " returned)";
    report(rule::kCommandWithinModuleCall,
           "hostCommand " + what + " outside any call into the module; not executed");
    event_ = saved;
    return nullptr;
  }
  if (code == kHostCommandExecute) {
    return execute(text);
  }
  if (code == kHostCommandRelease) {
    handBack(text);
    return nullptr;
  }
  report(rule::kCommandCodeValid,
         "hostCommand with code " + std::to_string(code) + "; only 0 and 5 exist; not executed");
  return nullptr;
}

char* contract_monitor::execute(const char* text) {
  if (text == nullptr || *text == '\0') {
    report(rule::kCommandTextValid, text == nullptr
                                        ? "hostCommand code 0 with a null text; not executed"
                                        : "hostCommand code 0 with an empty text; not executed");
    return nullptr;
  }
  // This is only a report: unlike a null or empty text, the command is still executed.
  if (std::strpbrk(text, "\r\n") != nullptr) {
    report(rule::kCommandTextValid, "the command " + quote(text) + " holds a line end");
  }
  const std::string code = commandCode(text);
  // Tested before the "AS" case, so a second "AS" is refused here as coming after the first.
  if (endSessionSent_) {
    report(rule::kEndSessionLast,
           "the command " + quote(text) + " came after \"AS\"; not executed");
    return nullptr;
  }
  if (code == "AS") {
    if (!destroying_) {
      report(rule::kEndSessionLast, "\"AS\" sent outside the destructor; not executed");
      if (onEndSessionOutsideDestructor) {
        onEndSessionOutsideDestructor();
      }
      return nullptr;
    }
    endSessionSent_ = true;
  }
  char* original = callInner(text, kHostCommandExecute);
  // Whether a reply must come back is decided by the command's text, not by the reply itself.
  const bool read = vexaReplyHandedBack(text);
  if (original == nullptr) {
    // A null reply has no address to track, so the command's text is noted instead and crossed off
    // when a null comes back.
    if (vexaNullReplyHandedBack(text)) {
      pendingNullNames_.push_back(text);
    }
    return nullptr;
  }
  std::unique_ptr<char[]> copy = copyText(original);
  char* given = copy.get();
  // Keyed by the copy's address, the only one the module sees; inner's pointer is stored beside it
  // for the release. `given` stays valid because moving the owner leaves the block in place.
  live_[given] = {std::move(copy), original, read ? reply_kind::read : reply_kind::kept, text};
  return given;
}

// The exception is caught here so that it does not cross the module's frames, and so that the flag
// is cleared on both ways out. Left set, it would make a later destroy look as if it came from
// inside a command.
char* contract_monitor::callInner(const char* text, int code) {
  inCommand_ = true;
  char* reply = nullptr;
  try {
    reply = inner_.hostCommand(text, code);
  } catch (...) {
    const std::string what = code == kHostCommandExecute ? quote(text) : "code 5";
    report(rule::kNoExceptionFromHost,
           "an exception left the host's hostCommand " + what + "; the module gets a null reply");
    reply = nullptr;
  }
  inCommand_ = false;
  return reply;
}

void contract_monitor::handBack(const char* text) {
  if (text == nullptr) {
    if (pendingNullNames_.empty()) {
      report(rule::kReplyHandedBackOnce,
             "a null reply handed back with code 5, but no null reply of \"RN\" is out");
    } else {
      // Nulls cannot be told apart, so the oldest one waiting is taken as the one handed back.
      // With two out and one returned, endCall reports the second command.
      pendingNullNames_.erase(pendingNullNames_.begin());
    }
    return;
  }
  const auto live = live_.find(text);
  if (live != live_.end()) {
    // Off the live list before inner is called, so endCall cannot release the same reply again.
    live_reply reply = std::move(live->second);
    live_.erase(live);
    if (reply.kind == reply_kind::read) {
      callInner(reply.original, kHostCommandRelease);
      retire(text, std::move(reply), retired_why::handedBack);
    } else {
      report(rule::kReplyNotHandedBack, "the reply to " + quote(reply.command) +
                                            " stays the host's and must not be handed back");
      // Inner is not called, since the reply remains its own. The module has given the copy up, so
      // it is overwritten now and not at the end of the call.
      retire(text, std::move(reply), retired_why::keptHandedBack);
    }
    return;
  }
  const auto retired = retired_.find(text);
  if (retired == retired_.end()) {
    report(rule::kHandedBackPointerKnown,
           "code 5 with a pointer that this host never gave out; not released");
    return;
  }
  const std::string command = quote(retired->second.command);
  // Nothing is released on these paths: a read reply went back to inner when it was retired, and a
  // kept one never does. The reason stored then only selects the report.
  switch (retired->second.why) {
    case retired_why::handedBack:
      report(rule::kReplyHandedBackOnce,
             "the reply to " + command + " was handed back a second time");
      break;
    case retired_why::notHandedBackInCall:
      report(rule::kReplyHandedBackOnce,
             "the reply to " + command + " was handed back after its call had returned");
      break;
    case retired_why::kept:
    case retired_why::keptHandedBack:
      report(rule::kReplyNotHandedBack,
             "the reply to " + command + " stays the host's and must not be handed back");
      break;
  }
}

}  // namespace panelhost
