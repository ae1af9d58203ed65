// The log view as a screen of the dashboard: opened on an app ("L", "l"), fed
// by its follower's rounds, closed back to where it was opened from.
#pragma once

#include <optional>
#include <vector>

#include "dashboard/model.h"
#include "widgets/key_binding.h"

namespace ravlin::dashboard {

// The follower's settings for app `id` of the model: its server and stack, and a
// client of its own that asks ssh for keepalives (never the watch's kept one).
LogFollowSettings LogFollowFor(const Model& m, std::size_t id);

// Opens the view of app `id` and starts its follower: the command of the first
// round. `from_details`: closing it opens that app's detail box again.
Cmd OpenLogs(Model& m, std::size_t id, bool from_details);

// Closes the view: its follower's request in flight ends and its ssh child goes.
void CloseLogs(Model& m);

// A key for the open view; whether the view took it.
bool LogViewKey(Model& m, const tui::KeyMsg& key);

// A round's batch: into the view it belongs to, and the next round; a batch of a
// view since closed, or of a closed follower, is dropped. None for other messages.
std::optional<Cmd> LogsMessage(Model& m, Msg& msg);

// The view's own keys, for the help.
std::vector<const widgets::Binding*> LogViewBindings();

}  // namespace ravlin::dashboard
