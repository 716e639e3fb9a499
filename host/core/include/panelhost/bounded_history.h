// A window of history (commands, warnings, events or ticks): the latest entries, at most so
// many and so many bytes, numbered in order of occurrence. Older ones are only counted; their
// numbers are never reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "panelhost/session_state.h"

namespace panelhost {

// What one entry holds, for the bound in bytes.
inline std::size_t historyBytes(const command_record& c) {
  return sizeof c + c.text.size() + c.reply.size() + c.cause.size();
}
inline std::size_t historyBytes(const host_warning& w) {
  return sizeof w + w.source.size() + w.text.size();
}
inline std::size_t historyBytes(const host_event& e) {
  return sizeof e + e.text.size();
}
inline std::size_t historyBytes(const tick_record& t) {
  return sizeof t;
}

template <typename Entry>
class bounded_history {
 public:
  bounded_history(std::size_t most, std::size_t mostBytes) : most_(most), mostBytes_(mostBytes) {}

  // Adds `e` as the newest entry with the next sequence number.
  const Entry& add(Entry e) {
    start(std::move(e));
    return finish();
  }
  // Adds `e` with the next sequence number, to be completed before finish() (a command is
  // recorded before it runs and gets its reply after); the bounds apply at finish().
  Entry& start(Entry e) {
    e.sequence = ++count_;
    entries_.push_back(std::move(e));
    return entries_.back();
  }
  const Entry& finish() {
    bytes_ += historyBytes(entries_.back());
    // The newest entry stays whatever its size: it is never more than a few kept texts.
    while (!keepAll_ && entries_.size() > 1 && (entries_.size() > most_ || bytes_ > mostBytes_)) {
      bytes_ -= historyBytes(entries_.front());
      entries_.pop_front();
    }
    return entries_.back();
  }

  // Keeps every entry from now on.
  void keepAll() { keepAll_ = true; }

  const std::deque<Entry>& entries() const { return entries_; }
  std::uint64_t count() const { return count_; }  // every entry ever added
  // The latest `most` entries, oldest first.
  std::vector<Entry> latest() const {
    const std::size_t from = entries_.size() > most_ ? entries_.size() - most_ : 0;
    return std::vector<Entry>(entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end());
  }

 private:
  std::size_t most_;
  std::size_t mostBytes_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;  // what entries_ holds, as historyBytes counts it
  std::uint64_t count_ = 0;
  bool keepAll_ = false;
};

}  // namespace panelhost
