#include "widgets/spinner.h"

#include <string>

namespace ravlin::widgets {
namespace {

// One pending tick per spinner on the loop's timer queue: a new one replaces it.
std::string TimerKey(int id) { return "spinner/" + std::to_string(id); }

}  // namespace

tui::Cmd<SpinnerTickMsg> Spinner::Tick() const {
  int id = id_, tag = tag_;
  return tui::After<SpinnerTickMsg>(
      std::chrono::milliseconds(0),
      [id, tag](std::chrono::system_clock::time_point t) {
        return SpinnerTickMsg{t, id, tag};
      },
      TimerKey(id));
}

tui::Cmd<SpinnerTickMsg> Spinner::Update(const SpinnerTickMsg& tick) {
  if (tick.id != 0 && tick.id != id_) return {};
  if (tick.tag != 0 && tick.tag != tag_) return {};
  ++frame_;
  if (frame_ >= frames.size()) frame_ = 0;
  // A new tag retires any other tick chain still under way.
  int id = id_, tag = ++tag_;
  return tui::After<SpinnerTickMsg>(
      interval,
      [id, tag](std::chrono::system_clock::time_point t) {
        return SpinnerTickMsg{t, id, tag};
      },
      TimerKey(id));
}

std::string Spinner::View() const {
  if (frame_ >= frames.size()) return "(error)";
  return style.Render(frames[frame_]);
}

}  // namespace ravlin::widgets
