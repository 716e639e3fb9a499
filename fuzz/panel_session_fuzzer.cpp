// The crosspoint panel driven for a whole session by arbitrary events and host replies:
// list choices of any value, presses, ticks of any timer, revertives of any device and
// index, queries, the other codes, and replies that are null, empty, long, quoted or not a
// number. After every event the host checks that each reply it lent was handed back once
// (and no other), and compares the commands the panel sent, its Take and timer state, its
// selection and its table of crosspoints with an operator's model of the panel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "panelhost/event_records.h"
#include "vexa/orvel.h"
#include "vexa/records.h"

namespace {

using vur_fuzz::byte_reader;

// One slot more than kDestinations: a destination number indexes the table directly, so slot 0
// exists and number kDestinations still fits.
constexpr int kTallySize = orvel::kDestinations + 1;

// The panel gets these texts as C strings, so the model must not see bytes after a NUL either. A
// text without a NUL comes back whole, since find then gives npos.
std::string upToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// Takes 64 bits so that int, int32_t and the unsigned results of pick all convert without changing
// value.
std::string decimal(std::int64_t number) {
  return std::to_string(number);
}

// Lets the session read the panel's state after each event.
class observed_orvel : public orvel {
 public:
  using orvel::orvel;
  int deviceNumber() const { return device; }
  int sourceIndex() const { return source; }
  int destIndex() const { return dest; }
  int flashesLeft() const { return flashCount; }
  // Hands out the panel's own table, not a copy: the pointer is good only while the panel lives
  // and shows later changes.
  const std::int32_t* tallyTable() const { return tally; }
  bool isSourceChosen() const { return sourceChosen; }
  bool isDestChosen() const { return destChosen; }
  bool isTakeEnabled() const { return takeEnabled; }
  bool isFlashTimerRunning() const { return flashTimerRunning; }
};

// The order matters: the session loop casts a pick from 0 to 6 straight to this type and reads a
// raw name from the input when the pick is 6. A new kind needs both places changed.
enum class reply_kind { none, empty, readable, long_text, quoted, not_a_number, raw };

// Plays the host: answers every command in the style chosen for the current event, keeps
// what it lent, and checks each hand-back against what it lent.
class session_host final : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }

  // Serves two directions by code. With the release code, text is a reply coming back, which may
  // be null; with the execute code it is a command, answered by a lent buffer or by null.
  char* hostCommand(const char* text, int code) override {
    if (code == kHostCommandRelease) {
      takeBack(text);
      return nullptr;
    }
    FUZZ_CHECK(code == kHostCommandExecute, "command code %d", code);
    FUZZ_CHECK(text != nullptr, "a null command text");
    // Tested only after the release branch, so replies may still be handed back once AS is out,
    // but no further command may follow it.
    FUZZ_CHECK(!destroyed_, "\"%s\" sent after AS", text);
    const std::string command(text);
    commands_.push_back(command);
    const std::string code2 = command.substr(0, 2);
    if (code2 == "AS") {
      destroyed_ = true;
    }
    std::string reply;
    bool lend = true;
    if (code2 == "SD") {
      lend = sdReply_ != nullptr;
      reply = lend ? *sdReply_ : "";
    } else if (code2 == "RN") {
      lend = nameReply(command, reply);
      // A null reply is recorded as an empty name, so there is one entry for each RN and the
      // model's queue stays in step with the panel's lookups.
      rnReplies_.push_back(lend ? reply : std::string());
    } else if (code2 == "PS") {
      lend = psAnswers_;
      reply = "1";
    } else if (code2 == "TG" || code2 == "XI") {
      lend = nameKind_ != reply_kind::none;
      reply = code2 == "TG" ? "value=1" : "alm_1,alm_2";
    } else {
      lend = otherAnswers_;
      reply = "done";
    }
    if (!lend) {
      // A null has no address to look up in lent_, so the nulls that must come back are merely
      // counted.
      if (vexaNullReplyHandedBack(text)) {
        ++nullsOwed_;
      }
      return nullptr;
    }
    // Whether the panel must hand this reply back depends on the command text alone; the answer is
    // stored with the loan and enforced in takeBack and endCall.
    const bool read = vexaReplyHandedBack(text);
    // Each reply gets its own heap block of exactly its length plus the terminator, so a read past
    // the end leaves the block instead of landing in spare room.
    std::unique_ptr<char[]> buffer(new char[reply.size() + 1]);
    std::memcpy(buffer.get(), reply.c_str(), reply.size() + 1);
    // The raw address is taken before the buffer moves into the loan, because the unique_ptr is
    // null afterwards. The same address is the key that takeBack searches for.
    char* lent = buffer.get();
    lent_.emplace(lent, loan{std::move(buffer), code2, read, false});
    return lent;
  }

  // Replies for the next event.
  void setSdReply(const std::string* reply) { sdReply_ = reply; }
  // Stays in force until the next call, so it must be set before the event whose commands it
  // should answer.
  void setStyle(reply_kind names, const std::string& rawName, bool psAnswers, bool others) {
    nameKind_ = names;
    rawName_ = rawName;
    psAnswers_ = psAnswers;
    otherAnswers_ = others;
  }

  // After each module call: every read reply is back, and what the host lent is freed.
  std::vector<std::string> endCall(const char* what) {
    for (auto& entry : lent_) {
      const loan& l = entry.second;
      // Only replies marked as read are owed. The others stay with the host and are freed below
      // without complaint.
      FUZZ_CHECK(!l.read || l.handedBack, "the reply to %s was not handed back (%s)",
                 l.command.c_str(), what);
      // The text is overwritten before it is freed, so a name the panel kept by pointer instead of
      // copying would not go on looking right.
      std::memset(l.text.get(), 'X', std::strlen(l.text.get()));
    }
    lent_.clear();
    FUZZ_CHECK(nullsOwed_ == 0, "%d null RN replies not handed back (%s)", nullsOwed_, what);
    // This empties what namesLent() returns, so the model has to take its names before endCall
    // runs.
    rnReplies_.clear();
    std::vector<std::string> sent;
    sent.swap(commands_);
    return sent;
  }

  // The names the panel received in this call, in order (empty for a null reply).
  const std::vector<std::string>& namesLent() const { return rnReplies_; }
  bool destroyed() const { return destroyed_; }

 private:
  // Owns one lent reply. It stays in the map after the hand-back, only marked, so that a second
  // hand-back is reported as such and the address cannot be reused within the same call.
  struct loan {
    std::unique_ptr<char[]> text;
    std::string command;
    bool read;
    bool handedBack;
  };

  // Matches by address, not by content: a copy of the reply, or a pointer into its middle, counts
  // as something the host did not lend.
  void takeBack(const char* text) {
    if (text == nullptr) {
      FUZZ_CHECK(nullsOwed_ > 0, "a null handed back that no RN returned");
      --nullsOwed_;
      return;
    }
    const auto found = lent_.find(text);
    FUZZ_CHECK(found != lent_.end(), "handed back a pointer this host never lent");
    loan& l = found->second;
    FUZZ_CHECK(l.read, "handed back the reply to %s, which stays the host's", l.command.c_str());
    FUZZ_CHECK(!l.handedBack, "handed back the reply to %s twice", l.command.c_str());
    l.handedBack = true;
  }

  // Returning false means a null reply, which differs from returning true with an empty text: only
  // the latter is lent as a buffer.
  bool nameReply(const std::string& command, std::string& reply) const {
    switch (nameKind_) {
      case reply_kind::none:
        return false;
      case reply_kind::empty:
        reply.clear();
        return true;
      case reply_kind::readable: {
        // "RN device database index": sources and destinations by name.
        const std::size_t last = command.rfind(' ');
        // Looks at the two characters before the last blank. In "RN 7 0 12" the last blank is at 6
        // and characters 4 and 5 are " 0", so the reply is "Src 12"; "RN 7 1 12" gives "Dst 12".
        // Without a blank, last is npos, the size test fails and the compare is skipped.
        const bool isSource = command.size() > last && command.compare(last - 2, 2, " 0") == 0;
        reply = (isSource ? "Src " : "Dst ") + command.substr(last + 1);
        return true;
      }
      case reply_kind::long_text:
        reply.assign(700, 'n');
        return true;
      case reply_kind::quoted:
        reply = "'Cam 3' it's";
        return true;
      case reply_kind::not_a_number:
        reply = "abc";
        return true;
      case reply_kind::raw:
        reply = rawName_;
        return true;
    }
    return false;
  }

  const std::string* sdReply_ = nullptr;
  reply_kind nameKind_ = reply_kind::readable;
  std::string rawName_;
  bool psAnswers_ = true;
  bool otherAnswers_ = false;
  std::vector<std::string> commands_;
  std::vector<std::string> rnReplies_;
  std::map<const char*, loan> lent_;
  int nullsOwed_ = 0;
  bool destroyed_ = false;
};

// The panel as an operator expects it to behave: the commands each event sends and the
// state it leaves.
class panel_model {
 public:
  int device = 0;
  // Starts at -1, while resetSelection() leaves 0. Both are below 1, so take() sends no route in
  // either state.
  int source = -1;
  int dest = -1;
  int flashCount = 0;
  std::int32_t tally[kTallySize] = {};
  bool sourceChosen = false;
  bool destChosen = false;
  bool takeEnabled = false;
  bool timerRunning = false;

  // The commands of the last event, names taken from `names` in order.
  std::vector<std::string> sent;

  // Must run before each modelled event. Events that the panel should ignore call only this, which
  // leaves sent empty and so demands that no command went out.
  void begin(const std::vector<std::string>& names) {
    sent.clear();
    // Copied, because the host clears its list at the end of the call and lookup() uses up the
    // names one by one.
    names_.assign(names.begin(), names.end());
  }

  void controlEvent(const std::string& panel, const std::string& control,
                    const std::string& value) {
    if (panel != "1") {
      return;
    }
    if (control == "Sources") {
      // The conversion is left to vexa_string, so the model has no opinion of its own on how odd
      // texts become numbers.
      chooseSource(vexa_string(value.c_str()).toInt());
    } else if (control == "Destinations") {
      chooseDest(vexa_string(value.c_str()).toInt());
    } else if (control == "Take") {
      take();
    } else if (control == "Clear") {
      clear();
    }
  }

  // A tick of any timer but 1 is expected to stop that timer and change nothing else.
  void tick(int timer) {
    if (timer != 1) {
      sent.push_back("ET " + decimal(timer));
      return;
    }
    // The subtraction is done unsigned because ticks may keep coming when no timer runs: the count
    // then passes 0 and goes negative, and a signed step below INT_MIN would be undefined.
    flashCount = static_cast<int>(static_cast<std::uint32_t>(flashCount) - 1u);
    // Odd counts show low, even ones high. Armed at 10, the first tick gives 9 and low, the tenth
    // gives 0 and high. Comparing with != 0 also covers negative odd counts, whose remainder is
    // -1.
    statesheet(flashCount % 2 != 0 ? "ZQ_TakeLow" : "ZQ_TakeHigh");
    // The sheet has already gone to high here, so Take does not end on low. The selection is kept:
    // a new list choice can arm Take again at once.
    if (flashCount == 0) {
      sent.push_back("ET 1");
      timerRunning = false;
      sent.push_back("CD '1' 'Take'");
      takeEnabled = false;
    }
  }

  void revertive(int fromDevice, int index, int value, const std::string& text) {
    if (fromDevice != device) {
      return;
    }
    // An index outside the table is not stored, yet it goes on to the next test: if 500 is the
    // chosen destination, a revertive for 500 still updates the display.
    if (index >= 0 && index < kTallySize) {
      tally[index] = value;
    }
    // The flag is needed besides the index: after a reset dest is 0, and a revertive for index 0
    // would otherwise fill the blanked fields.
    if (!destChosen || index != dest) {
      return;
    }
    put("text", decimal(value), "Old");
    // The name comes from the revertive itself, so no RN is expected here, unlike after a list
    // choice.
    put("text", text, "OldSrcName");
  }

 private:
  // Builds for example "TP 'text=5' '1' 'New'". The value goes in verbatim, quotes included, so a
  // name must reach the display exactly as the host lent it.
  void put(const std::string& property, const std::string& value, const std::string& control) {
    sent.push_back("TP '" + property + "=" + value + "' '1' '" + control + "'");
  }
  void blank(const std::string& text, const std::string& control) {
    sent.push_back("TP '" + text + "' '1' '" + control + "'");
  }
  void statesheet(const char* sheet) { put("statesheet", sheet, "Take"); }
  // Records the RN and takes the next name the host really lent. If the panel asked fewer times
  // than the model, the queue is empty and the missing RN shows up in checkCommands.
  std::string lookup(int database, int index) {
    sent.push_back("RN " + decimal(device) + " " + decimal(database) + " " + decimal(index));
    if (names_.empty()) {
      return std::string();
    }
    std::string name = names_.front();
    names_.pop_front();
    return name;
  }

  void chooseSource(int value) {
    source = value;
    // Only -1 means no choice. 0 and other negative numbers count as chosen and arm Take, although
    // take() will not route them.
    if (value == -1) {
      blank("text=-", "New");
      blank("text=---", "NewSrcName");
      sourceChosen = false;
    } else {
      put("text", decimal(value), "New");
      // lookup() runs before put() adds its command, so the expected order is number, RN, name.
      put("text", lookup(0, value), "NewSrcName");
      sourceChosen = true;
    }
    armOrDisarm();
  }

  void chooseDest(int value) {
    dest = value;
    if (value == -1) {
      blank("text=-", "Did");
      blank("text=---", "DestName");
      blank("text=-", "Old");
      blank("text=---", "OldSrcName");
      destChosen = false;
    } else {
      put("text", decimal(value), "Did");
      put("text", lookup(1, value), "DestName");
      if (value >= 0 && value < kTallySize) {
        // With device 7 and destination 12 carrying source 5, the commands are Did 12, "RN 7 1
        // 12", DestName, Old 5, "RN 7 0 5", OldSrcName. The destination's name is therefore the
        // first taken from the queue and the source's the second.
        put("text", decimal(tally[value]), "Old");
        put("text", lookup(0, tally[value]), "OldSrcName");
      } else {
        // The router has no such destination, so nothing is known to be on it.
        blank("text=-", "Old");
        blank("text=---", "OldSrcName");
      }
      destChosen = true;
    }
    armOrDisarm();
  }

  // Runs after each list choice, once the fields are written, so its commands come last. It keeps
  // Take and timer 1 together: both on when source and destination are chosen, both off otherwise.
  void armOrDisarm() {
    if (sourceChosen && destChosen) {
      // A new choice while Take flashes restarts the countdown: the old timer is stopped and the
      // sheet set to high first, since the last tick may have left it low. "ET 1" stops the timer,
      // "ET 1 1000" starts it.
      if (takeEnabled && timerRunning) {
        sent.push_back("ET 1");
        timerRunning = false;
        statesheet("ZQ_TakeHigh");
      }
      flashCount = 10;
      sent.push_back("CE '1' 'Take'");
      takeEnabled = true;
      sent.push_back("ET 1 1000");
      timerRunning = true;
      return;
    }
    // When Take is lit and its timer runs, both blocks apply and the high sheet is expected twice:
    // high, "CD '1' 'Take'", "ET 1", high. Commands are compared one by one, so the repeat counts.
    if (takeEnabled) {
      statesheet("ZQ_TakeHigh");
      sent.push_back("CD '1' 'Take'");
      takeEnabled = false;
    }
    if (timerRunning) {
      sent.push_back("ET 1");
      timerRunning = false;
      statesheet("ZQ_TakeHigh");
    }
  }

  // Sends the high sheet and the CD even if Take was not enabled, whereas clear() sends them only
  // if it was. Neither touches flashCount, so late ticks go on from the count that was left.
  void take() {
    takeEnabled = false;
    statesheet("ZQ_TakeHigh");
    sent.push_back("CD '1' 'Take'");
    if (timerRunning) {
      sent.push_back("ET 1");
      timerRunning = false;
    }
    // Tests the numbers, not the chosen flags. A refused press returns with the selection intact;
    // after a route the reset leaves 0 and 0, so a second press sends no second route.
    if (source < 1 || dest < 1) {
      return;
    }
    sent.push_back("RC " + decimal(device) + " " + decimal(source) + " " + decimal(dest) +
                   " ',' 0");
    resetSelection();
  }

  void clear() {
    if (takeEnabled) {
      statesheet("ZQ_TakeHigh");
      sent.push_back("CD '1' 'Take'");
      takeEnabled = false;
    }
    if (timerRunning) {
      sent.push_back("ET 1");
      timerRunning = false;
    }
    resetSelection();
  }

  // The order of the eight commands is part of what is checked. The lists are told -1, but the
  // stored numbers become 0, the values checkState then expects from the panel.
  void resetSelection() {
    sourceChosen = false;
    destChosen = false;
    source = 0;
    dest = 0;
    blank("select=-1", "Sources");
    blank("select=-1", "Destinations");
    blank("text=-", "Old");
    blank("text=-", "New");
    blank("text=-", "Did");
    blank("text=---", "OldSrcName");
    blank("text=---", "NewSrcName");
    blank("text=---", "DestName");
  }

  std::deque<std::string> names_;
};

void checkCommands(const std::vector<std::string>& sent, const std::vector<std::string>& expected,
                   const char* what) {
  // The common part is compared before the lengths, so the report names the first command that
  // differs rather than only a wrong count.
  for (std::size_t i = 0; i < sent.size() && i < expected.size(); ++i) {
    FUZZ_CHECK(sent[i] == expected[i], "%s: command %zu was \"%s\", expected \"%s\"", what, i,
               sent[i].c_str(), expected[i].c_str());
  }
  // The message arguments are evaluated only when the check fails. The lengths then differ, so the
  // longer list has an entry at the shorter one's size and the index is in range.
  FUZZ_CHECK(sent.size() == expected.size(), "%s: %zu commands, expected %zu (next: \"%s\")", what,
             sent.size(), expected.size(),
             sent.size() > expected.size() ? sent[expected.size()].c_str()
                                           : expected[sent.size()].c_str());
}

// Routes go out only on Take, with a source and a destination of 1 or more, and exactly the
// pair the operator chose.
void checkRoutes(const std::vector<std::string>& sent, int device, int source, int dest) {
  // Uses the selection from before the event, since a successful Take has already reset it, and
  // rebuilds the command itself instead of relying on the model's list.
  for (const std::string& command : sent) {
    if (command.compare(0, 3, "RC ") != 0) {
      continue;
    }
    FUZZ_CHECK(source >= 1 && dest >= 1, "route \"%s\" without a usable selection (%d, %d)",
               command.c_str(), source, dest);
    const std::string expected =
        "RC " + decimal(device) + " " + decimal(source) + " " + decimal(dest) + " ',' 0";
    FUZZ_CHECK(command == expected, "route \"%s\", chosen pair gives \"%s\"", command.c_str(),
               expected.c_str());
  }
}

// Take is lit exactly while its timer runs, and the timer then has ticks left to give.
void checkState(const observed_orvel& panel, const panel_model& model, const char* what) {
  FUZZ_CHECK(panel.isTakeEnabled() == model.takeEnabled, "%s: Take enabled %d", what,
             panel.isTakeEnabled() ? 1 : 0);
  FUZZ_CHECK(panel.isFlashTimerRunning() == model.timerRunning, "%s: timer running %d", what,
             panel.isFlashTimerRunning() ? 1 : 0);
  // Compares the panel with itself, so this rule would catch a case where model and panel broke it
  // in the same way.
  FUZZ_CHECK(panel.isTakeEnabled() == panel.isFlashTimerRunning(),
             "%s: Take enabled without its timer, or the reverse", what);
  if (panel.isFlashTimerRunning()) {
    FUZZ_CHECK(panel.flashesLeft() >= 1 && panel.flashesLeft() <= orvel::kFlashTicks,
               "%s: %d flashes left while flashing", what, panel.flashesLeft());
  }
  FUZZ_CHECK(panel.flashesLeft() == model.flashCount, "%s: %d flashes left, expected %d", what,
             panel.flashesLeft(), model.flashCount);
  FUZZ_CHECK(panel.sourceIndex() == model.source && panel.destIndex() == model.dest,
             "%s: selection %d/%d, expected %d/%d", what, panel.sourceIndex(), panel.destIndex(),
             model.source, model.dest);
  FUZZ_CHECK(
      panel.isSourceChosen() == model.sourceChosen && panel.isDestChosen() == model.destChosen,
      "%s: chosen flags %d/%d", what, panel.isSourceChosen() ? 1 : 0, panel.isDestChosen() ? 1 : 0);
  // The whole table is compared in one go; the loop runs only on a difference, to name the
  // destination. The size comes from the model's array, as the panel gives just a pointer.
  if (std::memcmp(panel.tallyTable(), model.tally, sizeof model.tally) != 0) {
    for (int i = 0; i < kTallySize; ++i) {
      FUZZ_CHECK(panel.tallyTable()[i] == model.tally[i],
                 "%s: destination %d carries %d, expected %d", what, i, panel.tallyTable()[i],
                 model.tally[i]);
    }
  }
}

// The model reacts to the first four names only; the last three must leave the panel silent. The
// control event case indexes this list with 0 to 6, so its length is tied to that test.
const char* const kControls[] = {"Sources",   "Destinations", "Take", "Clear",
                                 "ActionAll", "AckAll",       "Old"};

// A list value: any number, one of the router's indices, "no choice", or any text.
std::string listValue(byte_reader& in, const panel_model& model) {
  switch (in.pick(5)) {
    case 0:
      return decimal(in.int32());
    case 1:
      // Gives 0 to 130, so that 0 and numbers just above the 128 requested at start-up turn up
      // often.
      return decimal(in.pick(131));
    case 2:
      return "-1";
    case 3:
      return decimal(model.dest);
    default:
      return upToNul(in.text());
  }
}

using panelhost::control_event_data;

// These events carry the number in the pointer value itself. Going through intptr_t keeps the sign
// of negative numbers.
void* numberAsData(std::int64_t number) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(number));
}

// A pointer the panel must never follow: codes 6 and unknown codes do not read their data.
void* untouchable(byte_reader& in) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xdead0000u) | in.byte());
}

}  // namespace

// Runs one session: start-up, up to 500 events, destruction. In each step the panel handles the
// event first, then the model replays it with the names the host lent, then the replies are
// settled and commands and state compared. The host is declared before the panel because it must
// outlive it: the panel's destructor still sends a command.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // VUR_FUZZ_TRACE=1 prints each event and the commands it sent, to read a failing input.
  static const bool trace = std::getenv("VUR_FUZZ_TRACE") != nullptr;
  byte_reader in(data, size);
  session_host host;
  panel_model model;

  // Start-up: the router's number in many shapes, a base path, the layout found or not.
  static const char* const kSdReplies[] = {"7",           "0",    "-3",  "2147483647",
                                           "99999999999", "12 3", "'7'", " 7"};
  // Entry by entry the device expected from kSdReplies. Too large a number stops at 2147483647,
  // "12 3" gives 12, and a leading quote or blank gives 0. Both lists must keep the same length
  // and order.
  static const int kSdDevices[] = {7, 0, -3, 2147483647, 2147483647, 12, 0, 0};
  // 0 to 7 pick a listed reply, 8 takes a text from the input, 9 makes the reply null.
  const unsigned sdChoice = in.pick(10);
  std::string sdReply;
  bool deviceKnown = true;
  if (sdChoice < 8) {
    sdReply = kSdReplies[sdChoice];
  } else if (sdChoice == 8) {
    sdReply = upToNul(in.text());
    deviceKnown = false;
  }
  host.setSdReply(sdChoice == 9 ? nullptr : &sdReply);
  const std::string basePath = in.pick(2) == 0 ? std::string() : upToNul(in.text());
  const bool psAnswers = in.pick(2) == 0;
  const bool othersAnswer = in.pick(2) == 0;
  host.setStyle(reply_kind::readable, "", psAnswers, othersAnswer);

  auto panel = std::make_unique<observed_orvel>(&host, basePath.c_str());
  std::vector<std::string> sent = host.endCall("start-up");
  // For a free text the model adopts the number the panel read, so the check below says something
  // only for the listed replies and for null, which must give 0.
  model.device = sdChoice == 9 ? 0 : (deviceKnown ? kSdDevices[sdChoice] : panel->deviceNumber());
  FUZZ_CHECK(panel->deviceNumber() == model.device, "device %d from SD reply, expected %d",
             panel->deviceNumber(), model.device);
  std::vector<std::string> expected = {
      "PS '1' '" + (basePath.empty() ? std::string() : basePath + "/") + "vur_orvel.vexa_ui'",
      "CD '1' 'Take'", "SD 'VUR SDI Router'"};
  // Device 0 stands for no router, so neither request is expected; a negative number such as -3
  // still gets both.
  if (model.device != 0) {
    expected.push_back("RR " + decimal(model.device) + " 1 128");
    expected.push_back("RP " + decimal(model.device) + " 1 128");
  }
  checkCommands(sent, expected, "start-up");
  checkState(*panel, model, "start-up");

  // The cap bounds the time one input can take. Bytes may run out in the middle of a step, which
  // then finishes with zeros.
  for (int step = 0; step < 500 && !in.empty(); ++step) {
    const unsigned names = in.pick(7);
    const std::string rawName = names == 6 ? upToNul(in.text()) : std::string();
    const bool othersReply = in.pick(2) == 0;
    host.setStyle(static_cast<reply_kind>(names), rawName, true, othersReply);

    // Saved now because the model's Take resets both numbers before checkRoutes needs them.
    const int sourceBefore = model.source;
    const int destBefore = model.dest;
    const char* what = "event";
    char* answer = nullptr;
    std::vector<std::string> expectedNames;
    bool routeAllowed = false;

    switch (in.pick(10)) {
      case 0:
      case 1:
      case 2: {
        const char* list = in.pick(2) == 0 ? "Sources" : "Destinations";
        what = list;
        const std::string value = listValue(in, model);
        control_event_data event("1", list, "select=" + value);
        panel->notify(event.record(), kEventControl);
        model.begin(host.namesLent());
        // The model gets the value as the record's parsed message holds it, without "select=", so
        // both sides start from the same text.
        model.controlEvent("1", list, event.record()->message->value);
        break;
      }
      case 3: {
        const bool take = in.pick(2) == 0;
        what = take ? "Take" : "Clear";
        control_event_data event("1", what, in.pick(2) == 0 ? "press" : upToNul(in.text()));
        panel->notify(event.record(), kEventControl);
        model.begin(host.namesLent());
        model.controlEvent("1", what, event.record()->message->value);
        routeAllowed = take;
        break;
      }
      case 4: {
        what = "control event";
        const unsigned panelChoice = in.pick(3);
        const std::string panelId = panelChoice == 0   ? "1"
                                    : panelChoice == 1 ? "2"
                                                       : upToNul(in.text());
        const unsigned controlChoice = in.pick(8);
        const std::string control =
            controlChoice < 7 ? kControls[controlChoice] : upToNul(in.text());
        control_event_data event(panelId, control, upToNul(in.text()));
        panel->notify(event.record(), kEventControl);
        model.begin(host.namesLent());
        model.controlEvent(panelId, control, event.record()->message->value);
        // Looks at the control only. A Take on another panel passes this test, but the model
        // expects no commands for it, so a route would still be caught.
        routeAllowed = control == "Take";
        break;
      }
      case 5: {
        what = "tick";
        // Three picks in four tick the panel's own timer, so that countdowns get as far as 0.
        const int timer = in.pick(4) < 3 ? 1 : in.int32();
        panel->notify(numberAsData(timer), kEventTimer);
        model.begin(host.namesLent());
        model.tick(timer);
        break;
      }
      case 6:
      case 7: {
        what = "revertive";
        revertive_record record{};
        const unsigned deviceChoice = in.pick(4);
        // Half the picks use the panel's own device, one the number after it, one any number. The
        // addition is unsigned so that device 2147483647 wraps instead of overflowing.
        record.device = deviceChoice < 2 ? model.device
                        : deviceChoice == 2
                            ? static_cast<int>(static_cast<std::uint32_t>(model.device) + 1u)
                            : in.int32();
        const unsigned indexChoice = in.pick(3);
        // The first choice aims at the current destination, the only case that redraws the
        // display.
        record.index = indexChoice == 0   ? model.dest
                       : indexChoice == 1 ? static_cast<int>(in.pick(131))
                                          : in.int32();
        record.value = in.pick(2) == 0 ? static_cast<int>(in.pick(129)) : in.int32();
        record.hostReserved = in.int32();
        // Cut one short of the capacity: the record starts zeroed, so its last byte stays the
        // terminator. A NUL inside the text ends it for panel and model alike.
        const std::string text = in.text().substr(0, kRevertiveTextCapacity - 1);
        std::memcpy(record.text, text.data(), text.size());
        panel->notify(&record, kEventRevertive);
        model.begin(host.namesLent());
        model.revertive(record.device, record.index, record.value, record.text);
        break;
      }
      case 8: {
        what = "query";
        static const char* const kQueries[] = {"return=all", "return=none", "_events", "_commands"};
        const unsigned choice = in.pick(6);
        // Kept in a variable of its own because query may point into it until notify returns.
        const std::string raw = choice == 5 ? upToNul(in.text()) : std::string();
        const char* query = choice < 4 ? kQueries[choice] : choice == 4 ? nullptr : raw.c_str();
        answer = panel->notify(const_cast<char*>(query), kEventQuery);
        model.begin(host.namesLent());
        break;
      }
      default: {
        what = "other code";
        const unsigned choice = in.pick(4);
        if (choice == 0) {
          panel->notify(nullptr, kEventReleaseAnswer);
        } else if (choice == 1) {
          panel->notify(untouchable(in), kEventRecord);
        } else if (choice == 2) {
          panel->notify(numberAsData(in.int32()), kEventNumber);
        } else {
          int code = in.int32();
          // Codes in this range are swapped for 0 or 8, since the call below passes a made-up
          // pointer that a known code might follow.
          if (code >= kEventRevertive && code <= kEventNumber) {
            code = in.pick(2) == 0 ? 0 : 8;
          }
          FUZZ_CHECK(panel->notify(untouchable(in), code) == nullptr, "code %d answered", code);
        }
        model.begin(host.namesLent());
        break;
      }
    }

    FUZZ_CHECK(answer == nullptr, "query answered \"%s\"; this panel has nothing to tell", answer);
    // Comes after the model has run, because it clears the lent names and frees the replies.
    sent = host.endCall(what);
    if (trace) {
      std::fprintf(stderr, "-- %s\n", what);
      for (const std::string& command : sent) {
        std::fprintf(stderr, "   %s\n", command.c_str());
      }
    }
    checkCommands(sent, model.sent, what);
    // Checked apart from the model, so a route sent by anything but Take fails even if the model
    // expected it.
    if (!routeAllowed) {
      for (const std::string& command : sent) {
        FUZZ_CHECK(command.compare(0, 3, "RC ") != 0, "%s sent a route", what);
      }
    }
    checkRoutes(sent, model.device, sourceBefore, destBefore);
    checkState(*panel, model, what);
  }

  // Destroyed here, not at the end of the scope, so that the host can still check that AS is the
  // only command sent and that nothing owed is left.
  panel.reset();
  sent = host.endCall("destruction");
  checkCommands(sent, {"AS"}, "destruction");
  return 0;
}
