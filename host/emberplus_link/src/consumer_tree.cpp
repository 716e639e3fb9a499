// Reading the provider's tree: the walk down to the matrix, its labels, and the bounds on
// what is kept of it.
#include "consumer.h"

#include <algorithm>

#include "panelhost/host_session.h"
#include "panelhost/text_rules.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

bool startsWith(const glow::path& p, const glow::path& prefix) {
  return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// Per element kept, besides its texts: the map's node and its path.
constexpr std::size_t kElementCost = 64;

std::size_t costOf(const glow::path& p) {
  return kElementCost + p.size() * sizeof(std::uint32_t);
}

}  // namespace

void consumer::ask(const glow::path& at, glow::element_kind kind) {
  awaited_ = at;
  answered_ = false;
  link_->send(glow::commandAt(at, kind, glow::command_number::get_directory));
  if (kind == glow::element_kind::matrix) {
    link_->send(glow::commandAt(at, kind, glow::command_number::subscribe));
  }
  timer_.expires_after(kAnswerTime);
  const std::string what = at.empty() ? std::string("the root") : glow::toString(at);
  timer_.async_wait([self = shared_from_this(), what, p = phase_](const std::error_code& error) {
    if (!error && !self->stopped_ && self->phase_ == p && p != phase::live) {
      self->fail("no answer to GetDirectory on " + what + " within " +
                 std::to_string(kAnswerTime.count()) + " ms");
    }
  });
}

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
      if (e.matrix) {
        const glow::matrix_contents& c = *e.matrix;
        if (c.targetCount && c.sourceCount) {
          if (*c.targetCount != destinations_ || *c.sourceCount != sources_) {
            fault = "the matrix " + glow::toString(p) + " has " + std::to_string(*c.targetCount) +
                    " targets and " + std::to_string(*c.sourceCount) + " sources, but device " +
                    std::to_string(device_) + " is configured with " +
                    std::to_string(destinations_) + " destinations and " +
                    std::to_string(sources_) + " sources";
            return;
          }
          haveContents_ = true;
        }
        if (c.labels && !c.labels->empty() && !labelBase_) {
          labelBase_ = (*c.labels)[0].basePath;
        }
      }
      if (e.connections) {
        for (const glow::connection& c : *e.connections) {
          if (c.target < 0 || c.target >= destinations_) {
            fault = "a connection on target " + std::to_string(c.target) + ", beyond the " +
                    std::to_string(destinations_) + " targets of " + glow::toString(p);
            return;
          }
          int src = 0;
          if (c.sources && !c.sources->empty()) {
            const std::uint32_t s = (*c.sources)[0];
            if (s >= static_cast<std::uint32_t>(sources_)) {
              fault = "a connection of source " + std::to_string(s) + ", beyond the " +
                      std::to_string(sources_) + " sources of " + glow::toString(p);
              return;
            }
            src = static_cast<int>(s) + 1;
          }
          connections_[static_cast<std::size_t>(c.target)] = src;
          reported.emplace_back(c.target, src);
        }
      }
    }
    if (e.kind == glow::element_kind::parameter && e.parameter && e.parameter->value &&
        p.size() >= 1) {
      const glow::path parent(p.begin(), p.end() - 1);
      const bool isTarget = targetLabels_ && parent == *targetLabels_;
      const bool isSource = sourceLabels_ && parent == *sourceLabels_;
      const std::string* text = std::get_if<std::string>(&*e.parameter->value);
      if ((isTarget || isSource) && text != nullptr) {
        const int index = static_cast<int>(p.back());
        if (index >= 0 && index < (isTarget ? destinations_ : sources_) &&
            keepName(isTarget ? targetNames_ : sourceNames_, index, *text)) {
          names.emplace_back(isTarget ? 1 : 0, index + 1, *text);
        }
        if (!withinBounds(fault)) {
          return;
        }
      }
    }
  });
  if (!fault.empty()) {
    fail("malformed data from the provider: " + fault);
    return;
  }
  if (phase_ == phase::live && (!reported.empty() || !names.empty())) {
    for (const auto& [target, src] : reported) {
      pendingReports_[target] = src;
    }
    for (const auto& [database, index, text] : names) {
      pendingNames_[{database, index}] = text;
    }
    flushUpdates();
    return;
  }
  advance();
}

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
  return withinBounds(fault);
}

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
      const int device = device_;
      const std::string what = "device " + std::to_string(device) + ": the label " +
                               std::to_string(index) + " " + detail::inQuotes(text) + " of " +
                               where() +
                               " was refused (and any more of its kind on this link): a name " +
                               "may hold no control character";
      (void)session_.post([what](host_session& s) {
        s.host().warn("emberplus", what);
        s.touch();
      });
    }
    return false;
  }
  std::string& kept = names[index];
  treeBytes_ = treeBytes_ - kept.size() + text.size();
  kept = text;
  return true;
}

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
