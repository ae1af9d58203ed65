// What the servers answered, on its way into the model and its rows: the poll's
// result and the watch's answers take the same road (one merge, one render).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dashboard/dashboard.h"
#include "server/app_statuses.h"

namespace ravlin::dashboard {

// The answers' servers replace theirs in what the model keeps (the others stay),
// and a catalogue read, when there is one, replaces the last.
void MergeAnswers(Model& m, server::AppStatuses answers,
                  std::shared_ptr<const RecipeVersions> catalogue = nullptr);

// A poll's result in the rows visible now, each from its own server's stack in
// the result. A row's Updates counts when an app the poll answers for has the
// row's server and stack name (the last such app's recipe counts).
void RenderPollResult(Model& m, const AppsDeployStatusMsg& result);

// The rows of the servers `pick` takes, hidden ones too, from each server's
// newest answer and the newest catalogue read (a server never answered keeps its
// cells); a failing server's Status cell is its marker.
void RenderServers(Model& m, const std::function<bool(const std::string&)>& pick);

}  // namespace ravlin::dashboard
