#include "widgets/spinner.h"

namespace ravlin::widgets {

tui::Cmd<SpinnerTickMsg> Spinner::Tick() const {
  int id = id_, tag = tag_;
  return tui::Cmd<SpinnerTickMsg>([id, tag] {
    return SpinnerTickMsg{std::chrono::system_clock::now(), id, tag};
  });
}

tui::Cmd<SpinnerTickMsg> Spinner::Update(const SpinnerTickMsg& tick) {
  if (tick.id != 0 && tick.id != id_) return {};
  if (tick.tag != 0 && tick.tag != tag_) return {};
  ++frame_;
  if (frame_ >= frames.size()) frame_ = 0;
  // A new tag retires any other tick chain still under way.
  int id = id_, tag = ++tag_;
  return tui::Tick<SpinnerTickMsg>(interval, [id, tag](std::chrono::system_clock::time_point t) {
    return SpinnerTickMsg{t, id, tag};
  });
}

std::string Spinner::View() const {
  if (frame_ >= frames.size()) return "(error)";
  return style.Render(frames[frame_]);
}

}  // namespace ravlin::widgets
