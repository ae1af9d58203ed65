// The event loop of a model–update–view program on the terminal.
//
// Run(initial, Init, Update, View, options) sends the model an InputSizeMsg
// (when Msg holds one), then prepares the terminal (raw mode without ISIG, so
// ctrl+c is an ordinary key; the alternate screen; a hidden cursor) unless the
// program has already ended; then one WindowSizeMsg when the size is known and
// one on every SIGWINCH, a KeyMsg per key, every message a command answers and
// every message sent through the program's Sender. A function command runs on a
// thread the loop owns; a delayed message (Cmd::After) waits in the loop's timer
// queue, on no thread. Cmd::Quit ends the loop, as do SIGINT, SIGTERM, SIGHUP
// and SIGQUIT; Cmd::Fatal ends it too, and its line (base::LogFatal) is written
// once the terminal is restored. View is drawn at most about 60 times a second,
// only changed lines are rewritten.
//
// Every change to the terminal is undone when Run returns and also before a
// fatal line (base::LogFatal) from any thread.
//
// Ending: the loop asks every command still running to stop (the stop token of
// a `Msg(std::stop_token)` function), joins them (waiting half a second at
// most) and drops their answers. Run gives the process's exit status: 0 after
// a quit, 1 after a fatal end; main returns it.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "base/error.h"
#include "tui/loop.h"
#include "tui/messages.h"
#include "tui/sender.h"

namespace ravlin::tui {

// ProgramOptions: see tui/terminal.h.

// TerminalSize(fd): see tui/terminal.h.

// Runs the program until it quits. Msg is the program's std::variant, holding
// KeyMsg and WindowSizeMsg among its alternatives. Gives the exit status, or an
// error when the terminal cannot be prepared; standard input that is not a
// terminal is no error (no keys are read then).
template <class Model, class Msg>
base::Result<int> Run(Model initial, Cmd<Msg> (*init)(const Model&),
                      std::pair<Model, Cmd<Msg>> (*update)(Model, Msg),
                      std::string (*view)(const Model&), ProgramOptions options = {}) {
  return detail::RunLoop<Msg>(std::move(initial), init, update, view, options, Sender<Msg>());
}

// The same for any callables: init(const Model&) -> Cmd<Msg>,
// update(Model, Msg) -> std::pair<Model, Cmd<Msg>>, view(const Model&) -> std::string;
// `sender` reaches this run's loop from other threads while it runs.
template <class Msg, class Model, class Init, class Update, class View>
base::Result<int> RunWith(Model initial, Init init, Update update, View view,
                          ProgramOptions options = {}, Sender<Msg> sender = {}) {
  return detail::RunLoop<Msg>(std::move(initial), init, update, view, options, sender);
}

}  // namespace ravlin::tui
