// Messages from other threads into a running event loop: the answers of
// commands, and whatever a program hands in through a Sender.
#pragma once

#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace ravlin::tui {

template <class Msg>
class Sender;

namespace detail {

// A command that failed on its thread: the loop ends the process with this text.
struct FatalRequest {
  std::string message;
};

// Open while a loop runs on it; pushing at any other time drops the entry, so
// a command may outlive the loop. Every push wakes the loop through wake_fd.
template <class Msg>
class MessageQueue {
 public:
  using Entry = std::variant<Msg, FatalRequest>;

  void Open(int wake_fd) {
    std::lock_guard lock(mu_);
    wake_fd_ = wake_fd;
    queue_.clear();
    open_ = true;
  }
  void Close() {
    std::lock_guard lock(mu_);
    ended_ = ended_ || open_;
    open_ = false;
    queue_.clear();
  }
  // A loop has run on it and ended.
  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool Push(Entry entry) {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    queue_.push_back(std::move(entry));
    [[maybe_unused]] auto n = ::write(wake_fd_, "m", 1);  // a full pipe still wakes
    return true;
  }
  std::deque<Entry> TakeAll() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mu_;
  std::deque<Entry> queue_;
  int wake_fd_ = -1;
  bool open_ = false;
  bool ended_ = false;
};

template <class Msg>
const std::shared_ptr<MessageQueue<Msg>>& QueueOf(const Sender<Msg>& sender);

}  // namespace detail

// A handle to the loop a program runs with (see RunWith): copies share it, and
// any thread may send. Send gives false, and drops the message, when no loop
// runs on it (before it starts, after it ended).
template <class Msg>
class Sender {
 public:
  Sender() : queue_(std::make_shared<detail::MessageQueue<Msg>>()) {}
  bool Send(Msg msg) const { return queue_->Push(std::move(msg)); }
  // True once the loop has ended: what is sent from then on comes from work it stopped.
  bool Ended() const { return queue_->Ended(); }

 private:
  friend const std::shared_ptr<detail::MessageQueue<Msg>>& detail::QueueOf<Msg>(const Sender<Msg>&);
  std::shared_ptr<detail::MessageQueue<Msg>> queue_;
};

template <class Msg>
const std::shared_ptr<detail::MessageQueue<Msg>>& detail::QueueOf(const Sender<Msg>& sender) {
  return sender.queue_;
}

}  // namespace ravlin::tui
