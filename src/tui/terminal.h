// The terminal under the event loop: its modes, its input and the screen.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/fd.h"
#include "tui/key_decoder.h"
#include "tui/messages.h"
#include "tui/renderer.h"
#include "tui/settings.h"

namespace ravlin::tui {

struct ProgramOptions {
  int input_fd = 0;   // keys are read from it only when it is a terminal
  int output_fd = 1;  // the screen drawn on
  std::chrono::milliseconds esc_timeout{50};  // a lone ESC is the esc key after this
  std::chrono::milliseconds frame_interval{16};
  TerminalSettings settings{};  // the colour profile follows TERM, COLORTERM and NO_COLOR
};

// The size of the terminal on fd in cells; the error text is the system's
// ("inappropriate ioctl for device" when fd is not a terminal).
base::Result<WindowSizeMsg> TerminalSize(int fd);

namespace detail {

// What woke the loop.
struct Events {
  std::vector<KeyMsg> keys;
  std::optional<WindowSizeMsg> size;  // after SIGWINCH
  bool quit = false;                  // SIGINT, SIGTERM, SIGHUP or SIGQUIT
};

// One per process at a time. Open makes the wake pipe and touches nothing of
// the terminal, so a program can take its first messages (and end on them)
// before anything is written; Start changes the terminal; Restore (also run by
// the destructor and before a fatal exit) undoes every change, once.
class Terminal {
 public:
  explicit Terminal(ProgramOptions options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  base::Status Open();
  base::Status Start();
  void Restore();

  // The end of the wake pipe that command threads write to.
  int WakeFd() const { return wake_.write.Get(); }
  std::optional<WindowSizeMsg> Size() const;

  // Waits for keys, a signal, a wake-up or the deadline.
  Events Wait(std::optional<std::chrono::steady_clock::time_point> deadline);

  void Resize(WindowSizeMsg size) { renderer_.Resize(size.width, size.height); }
  // The frame, and the bell after it when `bell` is set.
  void Draw(std::string_view view, bool bell = false);

 private:
  ProgramOptions options_;
  sys::Pipe wake_;
  bool read_input_ = false;
  bool started_ = false;
  KeyDecoder decoder_;
  Renderer renderer_;
};

}  // namespace detail
}  // namespace ravlin::tui
