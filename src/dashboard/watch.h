// The live view ("w") inside Update and View: its keys, its messages and what
// it draws. Every server of every configured app is asked each round, at most
// kMaxServersInFlight at once, each answer applied to that server's rows as it
// comes in; the catalogue is read beside them. Pure, as Update and View are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dashboard/model.h"

namespace ravlin::dashboard {

// The watch's keys (the key map says where they act): "w" turns it on and
// off; while watching, "+" and "-" step the interval and "s" asks for a round
// now instead of the snapshot poll; "a" turns the alerts on and off.
Cmd ToggleWatch(Model& m);
Cmd WatchAlerts(Model& m);
Cmd WatchSlower(Model& m);
Cmd WatchFaster(Model& m);
Cmd WatchNow(Model& m);

// The watch's messages, and what it takes from others: the time of the
// spinner's ticks, and an error of a snapshot poll while watching (the error
// screen never appears then). Gives the command when the message is done with.
std::optional<Cmd> WatchMessage(Model& m, Msg& msg);

// While watching: the status line, at the end of the footer line (the version
// and the poll's line), in the cells it leaves free; and the lines of the failing
// servers below the screen's `used` rows, in the rows left free. Gives the
// number of lines it added.
void AppendWatchStatus(std::string& footer, const Model& m);
int AppendWatchFailures(std::string& out, const Model& m, int used);

}  // namespace ravlin::dashboard
