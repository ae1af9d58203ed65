/*
 * Ties a log view and its follower to the model: OpenLogs sets both together with the screen, and
 * CloseLogs clears them. In between runs a loop of rounds, in which each batch LogsMessage accepts
 * goes into the view and returns the next round's command. A dropped batch returns an empty
 * command, which ends its loop.
 */
#include "dashboard/log_screen.h"

#include <utility>

#include "server/client.h"

namespace ravlin::dashboard {
namespace {

// Before the first window-size message: the size a terminal has by default.
constexpr int kDefaultWidth = 80;
constexpr int kDefaultHeight = 24;

void SizeView(LogView& view, const Model& m) {
  view.SetSize(m.width > 0 ? m.width : kDefaultWidth, m.height > 0 ? m.height : kDefaultHeight);
}

}  // namespace

LogFollowSettings LogFollowFor(const Model& m, std::size_t id) {
  const config::AppView& app = (*m.apps)[id];
  LogFollowSettings s;
  s.server = std::string(app.server);
  s.stack = app.StackName();
  server::Settings client = m.settings->server;
  client.ssh_keepalive = true;  // a streaming connection: a frozen peer ends its child
  // Captured by value, since the follower dials later, when the model may have changed.
  s.connect = [server = std::string(app.server), client = std::move(client)](std::stop_token stop) {
    return server::New(server, client, std::move(stop));
  };
  return s;
}

Cmd OpenLogs(Model& m, std::size_t id, bool from_details) {
  if (id >= m.apps->size()) return {};
  CloseLogs(m);
  const config::AppView& app = (*m.apps)[id];
  m.logs.emplace(std::string(app.name), std::string(app.server));
  SizeView(*m.logs, m);
  // The number grows with each opening, so a late batch of an earlier view cannot match this one.
  m.log_follower = std::make_shared<LogFollower>(LogFollowFor(m, id), ++m.log_views_opened);
  m.screen = LogsScreen{id, from_details};
  return FollowRound<Msg>(m.log_follower);
}

void CloseLogs(Model& m) {
  if (m.log_follower) m.log_follower->Close();
  m.log_follower.reset();
  m.logs.reset();
  // A screen that has already replaced the log view is left as it is.
  if (const auto* open = std::get_if<LogsScreen>(&m.screen)) {
    if (open->from_details) {
      m.screen = DetailsScreen{open->app};
    } else {
      m.screen = TableScreen{};
    }
  }
}

bool LogViewKey(Model& m, const tui::KeyMsg& key) { return m.logs && m.logs->Update(key); }

std::optional<Cmd> LogsMessage(Model& m, Msg& msg) {
  auto* batch = std::get_if<LogBatchMsg>(&msg);
  if (!batch) return std::nullopt;
  // An empty command means the message was handled; nullopt above means it was not a batch.
  if (batch->closed || !m.logs || !m.log_follower || batch->view != m.log_follower->View()) {
    return Cmd();
  }
  m.logs->Add(std::move(batch->lines));
  m.logs->SetFailure(std::move(batch->failure));
  return FollowRound<Msg>(m.log_follower);
}

std::vector<const widgets::Binding*> LogViewBindings() { return LogViewKeyMap::HelpBindings(); }

}  // namespace ravlin::dashboard
