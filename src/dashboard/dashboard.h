// The dashboard: Init, Update and View for the event loop, over its model
// (model.h) and its messages (messages.h). Update and View are pure; time, sizes
// and results arrive as messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app.h"
#include "dashboard/messages.h"
#include "dashboard/model.h"
#include "dashboard/settings.h"
#include "tui/settings.h"

namespace ravlin::dashboard {

inline constexpr std::string_view kVersionFooter = "ravlin v0.1.0";

// The first model: every count for all apps (the apps grouped once, here), an
// empty table, the spinner.
Model InitialModel(config::AppList apps, PollSettings settings = {});

// Starts the spinner. The table is built once the loop has measured the
// terminal: Update answers the InputSizeMsg with the table build, or with the
// fatal exit when standard input is no terminal.
Cmd Init(const Model& m);
std::pair<Model, Cmd> Update(Model m, Msg msg);
std::string View(const Model& m);

// Runs the dashboard on the terminal's alternate screen until the user quits;
// `terminal` gives the colour profile and where the clipboard tools are found.
// While it runs, lines of the levelled logger bound for a terminal reach the
// view as LogLineMsg. Gives the exit status for main: 0, or 1 after a fatal
// line (a failing event loop: "oops, ravlin exploded: %s"). Every thread it
// started has been joined by then.
int Run(config::AppList apps, PollSettings settings, tui::TerminalSettings terminal);

}  // namespace ravlin::dashboard
