// The event loop's delayed messages: entries ordered by deadline, ties in the
// order they were added. An entry may carry a key; adding another entry with the
// same key replaces it, and cancelling is removing the entry. Time is passed in,
// so the queue is tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace ravlin::tui {

template <class T>
class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(Clock::time_point deadline, T value, std::string key = {}) {
    if (!key.empty()) Cancel(key);
    Slot slot{deadline, next_++};
    if (!key.empty()) keyed_.emplace(key, slot);
    entries_.emplace(slot, Entry{std::move(value), std::move(key)});
  }

  // Removes the pending entry of this key; false when there is none.
  bool Cancel(const std::string& key) {
    auto it = keyed_.find(key);
    if (it == keyed_.end()) return false;
    entries_.erase(it->second);
    keyed_.erase(it);
    return true;
  }

  std::optional<Clock::time_point> NextDeadline() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.deadline;
  }

  // How many entries are due at now.
  size_t DueCount(Clock::time_point now) const {
    size_t n = 0;
    for (auto it = entries_.begin(); it != entries_.end() && it->first.deadline <= now; ++it) ++n;
    return n;
  }

  // The first entry due at now, removed from the queue; none when nothing is due.
  std::optional<T> PopDue(Clock::time_point now) {
    if (entries_.empty() || entries_.begin()->first.deadline > now) return std::nullopt;
    auto node = entries_.extract(entries_.begin());
    if (!node.mapped().key.empty()) keyed_.erase(node.mapped().key);
    return std::move(node.mapped().value);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Slot {
    Clock::time_point deadline;
    std::uint64_t seq;  // insertion order breaks ties
    auto operator<=>(const Slot&) const = default;
  };
  struct Entry {
    T value;
    std::string key;
  };

  std::map<Slot, Entry> entries_;
  std::unordered_map<std::string, Slot> keyed_;
  std::uint64_t next_ = 0;
};

}  // namespace ravlin::tui
