/*
 * Reads the logs of a stack's services in rounds over one engine client and turns each round into
 * a LogBatchMsg. Round waits out the interval, dials if no client is held, lists the services,
 * reports those that vanished, then asks the others for lines past their cursors and merges them
 * by time. Close may come from another thread, so closed_ and client_ are touched only under mu_,
 * while the dial and the requests run outside it. services_ and failed_ have no lock and belong to
 * the thread running the round.
 */
#include "dashboard/log_follow.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/utf8.h"
#include "server/stack.h"

namespace ravlin::dashboard {

namespace {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// No time is set, and by that Round later tells these lines from the services' own.
ViewLine OwnLine(std::string text, std::string service = {}) {
  ViewLine line;
  line.kind = LineKind::kError;
  line.service = std::move(service);
  line.text = base::DisplayText(text);
  return line;
}

}  // namespace

std::string StackFilter(const std::string& stack) {
  return "{\"label\":{" + JsonText(std::string(server::kStackNamespaceLabel) + "=" + stack) +
         ":true}}";
}

LogFollower::LogFollower(LogFollowSettings settings, int view)
    : settings_(std::move(settings)), view_(view) {}

LogFollower::~LogFollower() { Close(); }

// closed_ is set before the wake-up, so a waiting round finds it true. The copied pointer keeps
// the client alive for Cancel even if the round drops it meanwhile.
void LogFollower::Close() {
  std::shared_ptr<server::EngineClient> client;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    client = client_;
  }
  closing_.request_stop();
  cv_.notify_all();
  if (client) client->Cancel();
}

bool LogFollower::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool LogFollower::Wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (last_start_) {
    // A server that cannot be reached is not dialled again every interval.
    const auto wait = failed_ ? std::max(settings_.interval, kRetryWait) : settings_.interval;
    // Counted from the last start: at 500 ms, a round that took 300 ms is followed by a wait of
    // 200 ms, one that took 700 ms by none.
    cv_.wait_until(lock, stop, *last_start_ + wait, [&] { return closed_; });
  }
  last_start_ = std::chrono::steady_clock::now();
  return !closed_ && !stop.stop_requested();
}

// A client that failed is dropped: the next round dials again.
void LogFollower::Drop() {
  std::shared_ptr<server::EngineClient> client;
  {
    std::lock_guard lock(mu_);
    client = std::exchange(client_, nullptr);
  }
  if (client) client->Cancel();
}

LogBatchMsg LogFollower::Round(std::stop_token stop) {
  LogBatchMsg msg;
  msg.view = view_;
  // The loop asks its commands to stop only when it ends: nothing follows then,
  // and the ssh child goes now rather than with the last copy of the model.
  std::stop_callback on_end(stop, [this] { Close(); });
  if (!Wait(stop)) {
    msg.closed = true;
    return msg;
  }
  std::shared_ptr<server::EngineClient> client;
  {
    std::lock_guard lock(mu_);
    client = client_;
  }
  if (!client) {
    // The dial watches closing_, not the round's token; a stop still reaches it, because on_end
    // calls Close.
    auto made = settings_.connect(closing_.get_token());
    failed_ = !made;
    if (!made) {
      msg.failure = made.error();
      msg.closed = Closed();
      return msg;
    }
    std::lock_guard lock(mu_);
    // Close may have come during the dial, when client_ was still null and there was nothing for
    // it to cancel.
    if (closed_) {
      (*made)->Cancel();
      msg.closed = true;
      return msg;
    }
    client = client_ = *made;
  }
  std::stop_callback on_stop(stop, [&client] { client->Cancel(); });
  auto listed = client->ServiceList(StackFilter(settings_.stack));
  if (!listed) {
    msg.closed = Closed();
    // Once closed, the error may be just the cancelled request, so it is not reported.
    if (!msg.closed) msg.failure = listed.error();
    // A failed listing lengthens the next wait as a failed dial does.
    failed_ = true;
    Drop();
    return msg;
  }
  failed_ = false;
  std::set<std::string> now;
  for (const auto& s : *listed) now.insert(s.name);
  for (auto it = services_.begin(); it != services_.end();) {
    if (now.contains(it->first)) {
      ++it;
      continue;
    }
    msg.lines.push_back(OwnLine(ServiceRemoved(ShortServiceName(it->first, settings_.stack))));
    // The cursor goes too, so a service that returns under this name starts from its tail again.
    it = services_.erase(it);
  }
  if (now.empty() && !said_not_deployed_)
    msg.lines.push_back(OwnLine(NotDeployed(settings_.server)));
  // A round that finds services resets this, and the line can be said again later.
  said_not_deployed_ = now.empty();
  std::vector<std::vector<ViewLine>> batches;
  for (const auto& name : now) {
    if (Closed() || stop.stop_requested()) break;
    batches.push_back(Service(*client, name, services_[name]));
  }
  auto merged = MergeByTime(std::move(batches));
  // The follower's own words have no time: after the round's lines, where the
  // view shows them, not above a tail of 200 lines each.
  std::stable_partition(merged.begin(), merged.end(),
                        [](const ViewLine& line) { return line.time_ns != 0; });
  std::move(merged.begin(), merged.end(), std::back_inserter(msg.lines));
  msg.closed = Closed();
  return msg;
}

// An error here becomes a line, not a failure of the round, so the other services are still read.
std::vector<ViewLine> LogFollower::Service(server::EngineClient& client, const std::string& name,
                                           Followed& f) {
  const std::string shown = ShortServiceName(name, settings_.stack);
  std::vector<ViewLine> out;
  const auto said = [&](const base::Error& err) {
    std::string text = shown + ": " + err.Text();
    if (text != f.last_error) out.push_back(OwnLine(text));
    f.last_error = std::move(text);
  };
  if (f.unreadable) return out;
  if (!f.settings) {
    auto read = client.ServiceLogSettings(name);
    if (!read) {
      said(read.error());
      return out;
    }
    f.settings = *read;
    if (!server::DriverKeepsLogs(read->driver)) {
      f.unreadable = true;
      out.push_back(OwnLine(server::LogsNotAvailable(shown, read->driver)));
      return out;
    }
  }
  server::LogsQuery query;
  // Until its first line, a service is asked for all it has: a burst between two
  // rounds is not cut to the tail.
  query.tail = f.asked ? std::nullopt : std::optional<std::size_t>(settings_.tail);
  query.since_ns = f.cursor.Since();
  query.tty = f.settings->tty;
  auto lines = client.ServiceLogs(name, query);
  if (!lines) {
    said(lines.error());
    return out;
  }
  f.last_error.clear();
  // Set only after a successful read: a failed first request asks for the tail again.
  f.asked = true;
  for (const auto& line : *lines) {
    if (f.cursor.Fresh(line)) out.push_back(FromLogLine(line, shown));
  }
  return out;
}

}  // namespace ravlin::dashboard
