// Reading the provider's tree: the walk down to the matrix, its labels, and the bounds on
// what is kept of it.
#include "consumer.h"

#include <algorithm>

#include "panelhost/host_session.h"
#include "panelhost/text_rules.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

// The size test comes first because std::equal reads prefix.size() numbers of p. A path starts
// with itself, and the empty prefix fits every path.
bool startsWith(const glow::path& p, const glow::path& prefix) {
  return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// Per element kept, besides its texts: the map's node and its path.
constexpr std::size_t kElementCost = 64;

std::size_t costOf(const glow::path& p) {
  return kElementCost + p.size() * sizeof(std::uint32_t);
}

}  // namespace

// Puts one question at a time: it clears answered_ and restarts the one timer, and advance moves
// on only after onMessage has set answered_ again. Set phase_ before calling this, since the
// timer's handler captures it and does nothing once the phase has changed.
void consumer::ask(const glow::path& at, glow::element_kind kind) {
  awaited_ = at;
  answered_ = false;
  std::vector<glow::root> batch{glow::commandAt(at, kind, glow::command_number::get_directory)};
  if (kind == glow::element_kind::matrix) {
    // Subscribing along with the question asks for later connection changes too, which onMessage
    // passes to the feed once live.
    batch.push_back(glow::commandAt(at, kind, glow::command_number::subscribe));
  }
  link_->send(batch);
  timer_.expires_after(kAnswerTime);
  const std::string what = at.empty() ? std::string("the root") : glow::toString(at);
  timer_.async_wait([self = shared_from_this(), what, p = phase_](const std::error_code& error) {
    if (error || self->stopped_ || self->phase_ != p || p == phase::live) {
      return;
    }
    const std::string within = " within " + std::to_string(kAnswerTime.count()) + " ms";
    // An answer without both counts leaves advance waiting in this phase with the timer still
    // running, so the failure can name what was lacking.
    if (p == phase::matrix && self->answered_) {
      self->fail("the matrix " + what + " did not tell its target and source counts" + within);
    } else {
      self->fail("no answer to GetDirectory on " + what + within);
    }
  });
}

// Searches the elements kept for a direct child, one number longer than its parent. The first
// match wins if two siblings share an identifier.
std::optional<glow::path> consumer::childOf(const glow::path& parent, const step& wanted) const {
  for (const auto& [p, e] : known_) {
    if (p.size() != parent.size() + 1 || !startsWith(p, parent)) {
      continue;
    }
    if (wanted.numeric ? p.back() == wanted.number : e.identifier == wanted.identifier) {
      return p;
    }
  }
  return std::nullopt;
}

// Each element but a command is merged by keep; connections and names are gathered in local lists
// and told to the feed only if the whole message raised no fault. Before the link is live those
// lists are dropped, as connections_ and the name maps already hold the same for goLive.
void consumer::onMessage(const glow::root& message) {
  if (stopped_) {
    return;
  }
  std::string fault;
  std::vector<std::pair<int, int>> reported;         // target, source + 1
  std::vector<std::pair<int, std::string>> renamed;  // database, index; then the name
  std::vector<std::tuple<int, int, std::string>> names;
  glow::forEach(message, [&](const glow::path& p, const glow::element& e) {
    if (!fault.empty() || e.kind == glow::element_kind::command) {
      return;
    }
    if (!keep(p, e, fault)) {
      return;
    }
    if (p == awaited_ || (p.size() == awaited_.size() + 1 && startsWith(p, awaited_))) {
      answered_ = true;
    }
    if (!matrixPath_.empty() && p == matrixPath_) {
      if (e.kind != glow::element_kind::matrix) {
        fault = glow::toString(p) + " is not a matrix";
        return;
      }
      if (e.connections && !takeConnections(*e.connections, reported, fault)) {
        return;
      }
    }
    if (e.kind == glow::element_kind::parameter && e.parameter && e.parameter->value &&
        p.size() >= 1) {
      const glow::path parent(p.begin(), p.end() - 1);
      const bool isTarget = targetLabels_ && parent == *targetLabels_;
      const bool isSource = sourceLabels_ && parent == *sourceLabels_;
      const std::string* text = std::get_if<std::string>(&*e.parameter->value);
      if ((isTarget || isSource) && text != nullptr) {
        // Label numbers count from 0, like signals. A path number beyond the int range, such as
        // 4294967295, becomes -1 here and is dropped by the test for index >= 0.
        const int index = static_cast<int>(p.back());
        if (index >= 0 && index < (isTarget ? destinations_ : sources_) &&
            keepName(isTarget ? targetNames_ : sourceNames_, index, *text)) {
          names.emplace_back(isTarget ? 1 : 0, index + 1, *text);
        }
        // The check in keep came before this text was counted.
        if (!withinBounds(fault)) {
          return;
        }
      }
    }
  });
  // The counts and labels may come with the parent's directory, the matrix's own or later.
  if (fault.empty() && !matrixPath_.empty()) {
    (void)takeContents(fault);
  }
  if (!fault.empty()) {
    fail("malformed data from the provider: " + fault);
    return;
  }
  if (phase_ == phase::live && (!reported.empty() || !names.empty())) {
    std::map<int, int> reports;
    // The last report of a target in the message wins: target 3 told with src 2 and then 5 leaves
    // only reports[4] = 5.
    for (const auto& [target, src] : reported) {
      reports[target + 1] = src;
    }
    std::map<std::pair<int, int>, std::string> named;
    for (const auto& [database, index, text] : names) {
      named[{database, index}] = text;
    }
    feed_->update(reports, named);
    return;
  }
  advance();
}

// Merges into what is known: contents a later message leaves out stay as they were. The path is
// charged to treeBytes_ once, when the element is new, and an identifier by its current length
// only.
bool consumer::keep(const glow::path& p, const glow::element& e, std::string& fault) {
  const auto [at, added] = known_.try_emplace(p);
  known_element& k = at->second;
  if (added) {
    treeBytes_ += costOf(p);
  }
  k.kind = e.kind;
  const std::optional<std::string>* id = e.node        ? &e.node->identifier
                                         : e.parameter ? &e.parameter->identifier
                                         : e.matrix    ? &e.matrix->identifier
                                                       : nullptr;
  if (id != nullptr && id->has_value()) {
    treeBytes_ -= k.identifier.size();
    k.identifier = **id;
    treeBytes_ += k.identifier.size();
  }
  if (e.matrix) {
    const glow::matrix_contents& c = *e.matrix;
    if (c.targetCount) {
      k.targetCount = c.targetCount;
    }
    if (c.sourceCount) {
      k.sourceCount = c.sourceCount;
    }
    if (c.labels && !c.labels->empty()) {
      k.labelBase = (*c.labels)[0].basePath;
    }
  }
  return withinBounds(fault);
}

// Called from onMessage and advance, since the counts may arrive in different messages; nothing is
// compared until both are there. matrixPath_ came from childOf, so the lookup finds an element and
// adds none.
bool consumer::takeContents(std::string& fault) {
  const known_element& k = known_[matrixPath_];
  if (k.targetCount && k.sourceCount) {
    if (*k.targetCount != destinations_ || *k.sourceCount != sources_) {
      fault = "the matrix " + glow::toString(matrixPath_) + " has " +
              std::to_string(*k.targetCount) + " targets and " + std::to_string(*k.sourceCount) +
              " sources, but device " + std::to_string(device_) + " is configured with " +
              std::to_string(destinations_) + " destinations and " + std::to_string(sources_) +
              " sources";
      return false;
    }
    haveContents_ = true;
  }
  if (!labelBase_ && k.labelBase) {
    labelBase_ = k.labelBase;
  }
  return true;
}

// Also false when fault already held a text, since the result is fault.empty(). Exactly
// kMaxElements or kMaxTreeBytes still passes.
bool consumer::withinBounds(std::string& fault) const {
  if (known_.size() > kMaxElements) {
    fault = "the provider's tree is larger than " + std::to_string(kMaxElements) + " elements";
  } else if (treeBytes_ > kMaxTreeBytes) {
    fault = "the provider's tree holds more than " + std::to_string(kMaxTreeBytes) + " bytes";
  }
  return fault.empty();
}

bool consumer::keepName(std::map<int, std::string>& names, int index, const std::string& text) {
  // The names of the router files' rule: one with a control character would break the command
  // texts it goes into.
  if (detail::hasControlCharacter(text)) {
    if (!warnedName_) {
      warnedName_ = true;
      warn("the label " + std::to_string(index) + " " + detail::inQuotes(text) + " of " + where() +
           " was refused (and any more of its kind on this link): a name may hold no control "
           "character");
    }
    return false;
  }
  std::string& kept = names[index];
  // A new entry starts empty, so only the difference counts: "CAM 1" replaced by "CAM 10" adds 6 -
  // 5 = 1 byte.
  treeBytes_ = treeBytes_ - kept.size() + text.size();
  kept = text;
  return true;
}

// Takes at most one step per call, through walking, matrix and labels to live. For router/matrix,
// the first step finds router under the root, which must be a node, and asks for its directory;
// the second finds matrix there and, being the last, requires a matrix.
void consumer::advance() {
  if (stopped_ || !answered_) {
    return;
  }
  switch (phase_) {
    case phase::walking: {
      const std::optional<glow::path> next = childOf(current_, steps_[step_]);
      const std::string wanted = steps_[step_].numeric ? std::to_string(steps_[step_].number)
                                                       : "\"" + steps_[step_].identifier + "\"";
      if (!next) {
        fail("the provider has no element " + wanted + " under " +
             (current_.empty() ? std::string("the root") : glow::toString(current_)) +
             ": no matrix " + source_.matrix);
        return;
      }
      const known_element& k = known_[*next];
      if (step_ + 1 == steps_.size()) {
        if (k.kind != glow::element_kind::matrix) {
          fail(glow::toString(*next) + " is not a matrix: no matrix " + source_.matrix);
          return;
        }
        matrixPath_ = *next;
        phase_ = phase::matrix;
        std::string fault;
        // The counts may have come with the parent's directory, before matrixPath_ was set and
        // onMessage could look at them.
        if (!takeContents(fault)) {
          fail("malformed data from the provider: " + fault);
          return;
        }
        ask(matrixPath_, glow::element_kind::matrix);
        return;
      }
      if (k.kind != glow::element_kind::node) {
        fail(glow::toString(*next) + " is not a node: no matrix " + source_.matrix);
        return;
      }
      current_ = *next;
      ++step_;
      ask(current_, glow::element_kind::node);
      return;
    }
    case phase::matrix:
      if (!haveContents_) {
        return;
      }
      if (labelBase_) {
        phase_ = phase::labels;
        ask(*labelBase_, glow::element_kind::node);
        return;
      }
      goLive();
      return;
    case phase::labels: {
      if (!targetLabels_ && !sourceLabels_) {
        // The label node's children: "targets" and "sources" (or numbers 1 and 2).
        for (const auto& [p, e] : known_) {
          if (p.size() != labelBase_->size() + 1 || !startsWith(p, *labelBase_)) {
            continue;
          }
          // An identifier outranks the number: a child 1 named "sources" is the source list.
          if (e.identifier == "targets" || (e.identifier.empty() && p.back() == 1)) {
            targetLabels_ = p;
          }
          if (e.identifier == "sources" || (e.identifier.empty() && p.back() == 2)) {
            sourceLabels_ = p;
          }
        }
        if (!targetLabels_ && !sourceLabels_) {
          goLive();
          return;
        }
        // onMessage picks up names only once these paths are set, so the lists are asked for from
        // here, one after the other. With both, the targets' answer takes the count from 2 to 1
        // and asks for the sources, whose answer takes it to 0 and goes live. With one list, its
        // answer goes live at once.
        labelDirsOpen_ = (targetLabels_ ? 1 : 0) + (sourceLabels_ ? 1 : 0);
        ask(targetLabels_ ? *targetLabels_ : *sourceLabels_, glow::element_kind::node);
        return;
      }
      if (--labelDirsOpen_ > 0 && sourceLabels_ && awaited_ != *sourceLabels_) {
        ask(*sourceLabels_, glow::element_kind::node);
        return;
      }
      goLive();
      return;
    }
    default:
      return;
  }
}

}  // namespace panelhost::emberlink
