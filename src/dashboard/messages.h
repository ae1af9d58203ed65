// The dashboard's messages: what the loop hands in (keys, sizes, ticks, pastes)
// and what its commands answer (the table, a poll's result or error, log lines,
// the live view's messages), as one variant; and its command type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "dashboard/status_cells.h"
#include "dashboard/log_follow.h"
#include "dashboard/watch_msgs.h"
#include "server/app_statuses.h"
#include "tui/messages.h"
#include "widgets/spinner.h"
#include "widgets/table.h"
#include "widgets/textinput.h"

namespace ravlin::dashboard {

// A status poll's result: the stacks of every server asked, the apps it answers
// for (positions in the model's apps) and the catalogue versions of their recipes.
struct AppsDeployStatusMsg {
  server::AppStatuses statuses = {};
  std::vector<size_t> app_ids = {};
  std::shared_ptr<const RecipeVersions> catalogue = {};
};

// The finished app table.
struct InitTableMsg {
  widgets::Table table;
};

// A status poll's failure.
struct ErrorMsg {
  base::Error err;
};

// A line of the levelled logger in its terminal form, written while the
// dashboard owns the terminal: drawn below the footer instead of over the screen.
struct LogLineMsg {
  std::string line;
};

using Msg =
    std::variant<tui::KeyMsg, tui::WindowSizeMsg, tui::InputSizeMsg, widgets::SpinnerTickMsg,
                 widgets::BlinkMsg, widgets::PasteMsg, AppsDeployStatusMsg, InitTableMsg, ErrorMsg,
                 LogLineMsg, WatchTickMsg, WatchAnswerMsg, WatchCatalogueMsg, WatchClosedMsg,
                 LogBatchMsg>;
using Cmd = tui::Cmd<Msg>;

}  // namespace ravlin::dashboard
