#include "dashboard/dashboard.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"
#include "base/utf8.h"
#include "base/write.h"
#include "dashboard/app_table.h"
#include "dashboard/counts.h"
#include "dashboard/details.h"
#include "dashboard/help.h"
#include "dashboard/keys.h"
#include "dashboard/log_lines.h"
#include "dashboard/log_screen.h"
#include "dashboard/sort.h"
#include "dashboard/status_poll.h"
#include "dashboard/watch.h"
#include "server/connection_pool.h"
#include "tui/clipboard.h"
#include "tui/program.h"
#include "tui/text_width.h"
#include "widgets/wrap.h"

namespace ravlin::dashboard {
namespace {

constexpr int kSpinnerId = 1;

template <class WidgetMsg>
Cmd ToProgram(const tui::Cmd<WidgetMsg>& cmd) {
  return cmd.template Map<Msg>([](WidgetMsg msg) -> Msg {
    if constexpr (std::is_same_v<WidgetMsg, widgets::TextInputMsg>) {
      return std::visit([](auto&& m) -> Msg { return std::forward<decltype(m)>(m); },
                        std::move(msg));
    } else {
      return msg;
    }
  });
}

// Step 1 of Update: the table sees every message but keys (keys.h routes those).
Cmd UpdateTable(widgets::Table& table, const Msg& msg) {
  widgets::Table::Cmd cmd;
  if (const auto* blink = std::get_if<widgets::BlinkMsg>(&msg)) {
    cmd = table.Update(widgets::TextInputMsg(*blink));
  } else if (const auto* paste = std::get_if<widgets::PasteMsg>(&msg)) {
    cmd = table.Update(widgets::TextInputMsg(*paste));
  } else {
    cmd = table.Update(std::monostate{});
  }
  return ToProgram(cmd);
}

// An error text carries outside bytes as they came (ssh's standard error, the
// Engine's answers): its lines are drawn with control characters made harmless,
// split as the renderer splits screen text ("\r\n" is a line break too).
std::string DisplayLines(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string& line : tui::SplitLines(text)) {
    if (!first) out += '\n';
    first = false;
    out += base::DisplayText(line);
  }
  return out;
}

// The spinner of the status line: Braille frames every 100 ms in colour 205.
widgets::Spinner StatusSpinner() {
  widgets::Spinner s(kSpinnerId);
  s.frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  s.interval = std::chrono::milliseconds(100);
  s.style = tui::Style().Foreground("205");
  return s;
}

}  // namespace

Model InitialModel(config::AppList apps, PollSettings settings) {
  Model m;
  m.settings = std::make_shared<const PollSettings>(std::move(settings));
  m.apps = std::make_shared<const config::AppList>(std::move(apps));
  m.groups = std::make_shared<const AppGroups>(GroupApps(*m.apps));
  m.num_apps = m.num_filtered_apps = static_cast<int>(m.apps->size());
  m.num_servers = m.num_filtered_servers = m.groups->num_servers;
  m.num_recipes = m.num_filtered_recipes = m.groups->num_recipes;
  m.spinner = StatusSpinner();
  m.table.SetKeyMap(AppKeyMap());  // what the help shows before the table is built
  m.connections = std::make_shared<server::ConnectionPool>(m.settings->server);
  return m;
}

Cmd Init(const Model& m) { return ToProgram(m.spinner.Tick()); }

std::pair<Model, Cmd> Update(Model m, Msg msg) {
  if (const auto* key = std::get_if<tui::KeyMsg>(&msg)) return UpdateKey(std::move(m), *key);

  Cmd table_cmd = UpdateTable(m.table, msg);
  Cmd spinner_cmd;
  if (const auto* tick = std::get_if<widgets::SpinnerTickMsg>(&msg)) {
    spinner_cmd = ToProgram(m.spinner.Update(*tick));
  }

  if (auto watched = WatchMessage(m, msg)) {
    return {std::move(m),
            Cmd::Batch({std::move(table_cmd), std::move(spinner_cmd), std::move(*watched)})};
  }

  if (auto logged = LogsMessage(m, msg)) {
    return {std::move(m),
            Cmd::Batch({std::move(table_cmd), std::move(spinner_cmd), std::move(*logged)})};
  }

  if (auto* status = std::get_if<AppsDeployStatusMsg>(&msg)) {
    m.polling_status = false;
    RenderPollResult(m, *status);  // from the result alone, before it is kept
    MergeAnswers(m, std::move(status->statuses), std::move(status->catalogue));
  } else if (const auto* measured = std::get_if<tui::InputSizeMsg>(&msg)) {
    // Standard input that is no terminal ends the program while it is on screen.
    if (!measured->size) return {std::move(m), Cmd::Fatal(measured->size.error().message)};
    Cmd build([apps = m.apps, clipboard = m.clipboard, size = *measured->size]() -> Msg {
      return InitTable(apps, clipboard, size);
    });
    return {std::move(m),
            Cmd::Batch({std::move(table_cmd), std::move(spinner_cmd), std::move(build)})};
  } else if (auto* built = std::get_if<InitTableMsg>(&msg)) {
    m.table = std::move(built->table);
    if (m.sort.column) ApplySort(m);  // "o" before the table was built
  } else if (auto* error = std::get_if<ErrorMsg>(&msg)) {
    m.err = std::move(*error);
    CloseLogs(m);
    m.screen = TableScreen{};  // the error screen is all there is
  } else if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
    m.width = size->width;
    m.height = size->height;
    m.table.SetTargetWidth(size->width);
    m.table.SetPageSize(PageSizeFor(size->height));
    if (m.logs) m.logs->SetSize(size->width, size->height);
  } else if (const auto* logged = std::get_if<LogLineMsg>(&msg)) {
    KeepLogLine(m, logged->line);
  }
  return {std::move(m), Cmd::Batch({std::move(table_cmd), std::move(spinner_cmd)})};
}

std::string View(const Model& m) {
  if (m.logs && LogsOpen(m.screen)) return m.logs->View();  // the whole screen
  if (m.err) {
    // Wrapped at the width, so that every character of the cause is on screen.
    return widgets::Wrap(
        fmt::format("\nWe had some trouble: {}\n\n", DisplayLines(m.err->err.message)), m.width);
  }
  std::string out = fmt::format("Servers: {}, Apps: {}, Recipes: {}\n", m.num_filtered_servers,
                                m.num_filtered_apps, m.num_filtered_recipes);
  out += m.table.View();
  out += '\n';
  std::string footer(kVersionFooter);
  if (m.polling_status) {
    footer += ' ';
    footer += m.spinner.View();
    footer += " querying app status...";
  }
  AppendWatchStatus(footer, m);
  out += footer;
  // The rows drawn: the counts line, the table (a line of its own even when it
  // draws nothing) and the footer; then the lines below it.
  int used = 2 + std::max(m.table.Lines(), 1);
  used += AppendWatchFailures(out, m, used);
  AppendLogLines(out, m, used);
  if (HelpOpen(m.screen)) return HelpOverlay(m, out);
  if (DetailsFor(m.screen)) return DetailsOverlay(m, out);
  return out;
}

int Run(config::AppList apps, PollSettings settings, tui::TerminalSettings terminal) {
  Model first = InitialModel(std::move(apps), std::move(settings));
  first.clipboard = [search_path = terminal.search_path] {
    return tui::ReadClipboard(search_path);
  };
  tui::Sender<Msg> sender;
  // Written over the screen, a log line would be overdrawn by the next frame:
  // the view draws it instead. Lines bound for a file or pipe go there as ever.
  const bool to_view = base::log::ToTerminal();
  if (to_view) {
    // Once the loop has ended, a line comes from a command it stopped (a cancelled
    // catalogue read): it is not written over the terminal handed back.
    base::log::SetSink([sender](std::string_view line) {
      if (!sender.Send(LogLineMsg{std::string(line)}) && !sender.Ended()) {
        base::WriteAll(STDERR_FILENO, line);
      }
    });
  }
  const std::shared_ptr<server::ConnectionPool> connections = first.connections;
  auto result = tui::RunWith<Msg>(std::move(first), Init, Update, View,
                                  tui::ProgramOptions{.settings = std::move(terminal)}, sender);
  connections->CloseAll();  // the watch's ssh children end with the dashboard
  if (to_view) base::log::ResetSink();
  if (!result)
    return base::LogFatal(fmt::format("oops, ravlin exploded: {}", result.error().message));
  return *result;
}

}  // namespace ravlin::dashboard
