// A spinner: frames drawn one after the other, advanced by its own timer ticks,
// which wait on the event loop's timer queue (no thread per frame).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tui/messages.h"
#include "tui/style.h"

namespace ravlin::widgets {

struct SpinnerTickMsg {
  std::chrono::system_clock::time_point time;
  int id = 0;   // 0 reaches every spinner
  int tag = 0;  // 0 is accepted whatever the spinner's tag
};

class Spinner {
 public:
  Spinner() = default;
  explicit Spinner(int id) : id_(id) {}

  // A command answering at once with a tick for this spinner (starts it).
  // Its ticks share one timer: a new start replaces a tick still pending.
  tui::Cmd<SpinnerTickMsg> Tick() const;

  // A tick for this spinner advances one frame and schedules the next tick.
  tui::Cmd<SpinnerTickMsg> Update(const SpinnerTickMsg& tick);

  // The current frame in the style, or "(error)" when the index is out of range.
  std::string View() const;

  int Id() const { return id_; }
  int Tag() const { return tag_; }
  size_t Frame() const { return frame_; }
  void SetFrame(size_t frame) { frame_ = frame; }

  std::vector<std::string> frames{"|", "/", "-", "\\"};
  std::chrono::milliseconds interval{100};
  tui::Style style;

 private:
  int id_ = 1;
  int tag_ = 0;
  size_t frame_ = 0;
};

}  // namespace ravlin::widgets
