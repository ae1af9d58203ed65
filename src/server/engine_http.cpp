// The only file that includes Beast: it compiles slowly.
#include "server/engine_http.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/format.h"
#include "server/engine_decode.h"
#include "server/engine_http_stream.h"
#include "server/engine_url.h"
#include "server/error_details.h"
#include "server/task_decode.h"
#include "server/log_frames.h"

namespace ravlin::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Pooled {
  std::unique_ptr<Conn> conn;
  beast::flat_buffer buffer;
};

// Idle connections, newest last. No timer of its own: a client kept between
// rounds is closed as a whole by the pool that keeps it.
class Pool {
 public:
  explicit Pool(std::size_t max_idle) : max_idle_(max_idle) {}
  ~Pool() { Shut(false); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes the newest connection, the one least likely to have been dropped by the other end, and
  // leaves older ones to reach their idle time. Null when none is idle: the caller then dials.
  std::unique_ptr<Pooled> Take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    auto pc = std::move(idle_.back());
    idle_.pop_back();
    return pc;
  }

  void Put(std::unique_ptr<Pooled> pc) {
    std::unique_lock lock(mu_);
    if (shut_ || idle_.size() >= max_idle_) {
      lock.unlock();
      base::Ignore(pc->conn->Close());  // not kept: nothing waits for its close
      return;
    }
    idle_.push_back(std::move(pc));
  }

  // Closes every idle connection now, and every one put back later; `kill` ends
  // their children at once rather than asking them to end.
  void Shut(bool kill) {
    std::vector<std::unique_ptr<Pooled>> all;
    {
      std::lock_guard lock(mu_);
      shut_ = true;
      all.swap(idle_);
    }
    for (auto& pc : all) {
      if (kill) pc->conn->Interrupt();
      base::Ignore(pc->conn->Close());  // the pool shuts: nothing waits for its close
    }
  }

  std::size_t Idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

 private:
  const std::size_t max_idle_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Pooled>> idle_;
  bool shut_ = false;
};

struct Response {
  unsigned status = 0;
  std::string reason;
  std::string api_version;
  std::string body;  // unless a decoder took it
  bool keep_alive = false;
};

// At most one flag is set, and Do acts on it: retry goes round again, answer passes the error on
// without the connect prefix, and neither means the connection failed for good.
struct Failure {
  base::Error error;
  bool retry = false;   // a reused connection that gave nothing: try a fresh one
  bool answer = false;  // the answer was refused (its JSON, a limit), not the connection
};

// The first `limit` bytes of a text, cut where no UTF-8 sequence is split, and
// an ellipsis when something was cut.
std::string CutText(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// Reads a successful answer's body, piece by piece as it arrives.
using Decode = std::function<base::Status(BodySource& body)>;

// The body of a parsed header as pieces, read as they are asked for: an answer
// the decoder refuses is not read further.
class BeastSource final : public BodySource {
 public:
  BeastSource(ConnStream& stream, beast::flat_buffer& buffer,
              http::response_parser<http::buffer_body>& parser)
      : stream_(stream), buffer_(buffer), parser_(parser), piece_(64 << 10) {}

  // The view points into piece_ and holds until the next call. An empty view means the end or an
  // error, and ErrorCode tells which; bytes that came together with an error are still returned
  // first.
  std::string_view Next() override {
    while (!ec_ && !parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = piece_.data();
      body.size = piece_.size();
      http::read(stream_, buffer_, parser_, ec_);
      // need_buffer only says that the piece is full while the body goes on, so it is no failure.
      if (ec_ == http::error::need_buffer) ec_ = {};
      // Beast leaves the unused room in body.size: of 65536 bytes with 65000 left over, 536 were
      // read. Zero, as when only chunk framing was read, goes round again.
      std::size_t n = piece_.size() - body.size;
      if (n > 0) return {piece_.data(), n};
    }
    return {};
  }
  const boost::system::error_code& ErrorCode() const { return ec_; }

 private:
  ConnStream& stream_;
  beast::flat_buffer& buffer_;
  http::response_parser<http::buffer_body>& parser_;
  std::vector<char> piece_;
  boost::system::error_code ec_;
};

}  // namespace

// One request of an exchange: its target, and the decoder of a successful answer
// (none: the body is read up to kMaxUnreadBody and kept).
struct Step {
  std::string target;
  Decode decode;
};

struct EngineHttpClient::Impl {
  explicit Impl(EngineHttpSettings s)
      : settings(std::move(s)), pool(std::make_unique<Pool>(settings.max_idle)) {}

  // Sends every step's request in one write and reads the answers in order; stops
  // at the first failure, or at an answer after which the connection cannot go on.
  [[nodiscard]] std::vector<std::expected<Response, Failure>> RoundTrip(Pooled& pc, std::span<const Step> steps,
                                                          bool reused);
  [[nodiscard]] std::vector<std::expected<Response, Failure>> Do(std::span<const Step> steps);
  [[nodiscard]] std::expected<Response, Failure> Do(const std::string& target, const Decode& decode) {
    const Step step{target, decode};
    auto out = Do(std::span<const Step>(&step, 1));
    return std::move(out.front());
  }
  std::string Version();
  // The version from a ping's answer (or the fallback).
  std::string VersionFrom(const std::expected<Response, Failure>& ping) const {
    if (ping && !ping->api_version.empty()) return LowerVersion(ping->api_version, kMaxAPIVersion);
    return kFallbackAPIVersion;
  }
  base::Status Get(const std::string& path, std::string_view what, const Decode& decode);
  base::Status Check(std::expected<Response, Failure> res, std::string_view what) const;

  // The connections of requests in flight, for Cancel: false once cancelled.
  bool Track(Conn* conn) {
    // The flag and the list share one lock, so a connection is either refused here or found by
    // Cancel and interrupted; none slips between.
    std::lock_guard lock(live_mu);
    if (cancelled) return false;
    live.push_back(conn);
    return true;
  }
  void Untrack(Conn* conn) {
    std::lock_guard lock(live_mu);
    std::erase(live, conn);
  }
  bool Cancelled() {
    std::lock_guard lock(live_mu);
    return cancelled;
  }

  EngineHttpSettings settings;
  std::unique_ptr<Pool> pool;
  std::mutex version_mu;
  std::optional<std::string> version;
  std::mutex live_mu;
  // Borrowed pointers: Do must untrack a connection before it closes it, gives it back or lets it
  // go.
  std::vector<Conn*> live;
  bool cancelled = false;
};

std::vector<std::expected<Response, Failure>> EngineHttpClient::Impl::RoundTrip(
    Pooled& pc, std::span<const Step> steps, bool reused) {
  std::string requests;
  for (const auto& step : steps) {
    requests += fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: ravlin\r\n\r\n",
                            step.target, settings.host_header);
  }
  ConnStream stream(*pc.conn);
  std::vector<std::expected<Response, Failure>> results;
  boost::system::error_code write_ec;
  std::optional<base::Error> write_err;
  // Every wait of the exchange ends by this deadline: no thread watches it.
  pc.conn->SetDeadline(Clock::now() + settings.request_timeout);
  asio::write(stream, asio::buffer(requests), write_ec);
  if (write_ec) write_err = stream.TakeError();
  for (const auto& step : steps) {
    boost::system::error_code read_ec;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(kMaxAnswerBytes);
    BeastSource source(stream, pc.buffer, parser);
    base::Status decoded;
    Response out;
    bool whole = true;  // the body was read to its end
    try {
      // Read even after a failed write: a child that has ended explains why.
      http::read_header(stream, pc.buffer, parser, read_ec);
      if (!read_ec && !write_ec) {
        const auto& res = parser.get();
        out.status = res.result_int();
        out.reason = std::string(res.reason());
        if (auto it = res.find("API-Version"); it != res.end())
          out.api_version = std::string(it->value());
        if (step.decode && out.status >= 200 && out.status <= 299) {
          decoded = step.decode(source);
        } else {
          // Nobody decodes it (an error's text, a ping): a bounded head is enough.
          for (auto piece = source.Next(); !piece.empty(); piece = source.Next()) {
            out.body.append(piece.substr(0, kMaxUnreadBody - out.body.size()));
            if (out.body.size() >= kMaxUnreadBody) {
              whole = false;
              break;
            }
          }
        }
        read_ec = source.ErrorCode();
      }
    } catch (const std::exception& e) {
      read_ec = asio::error::fault;
      write_err = base::Error{e.what()};
    }
    if (stream.TimedOut() && (read_ec || write_ec)) {
      results.push_back(std::unexpected(Failure{base::Error{
          "no answer from the Engine within " + base::DurationText(settings.request_timeout), 0,
          base::ErrorKind::kTimeout}}));
      break;
    }
    if (read_ec == http::error::body_limit) {
      results.push_back(
          std::unexpected(Failure{base::Error{AnswerTooLarge(settings.server)}, false, true}));
      break;
    }
    if (!read_ec && !write_ec) {
      if (!decoded) {
        results.push_back(std::unexpected(Failure{decoded.error(), false, true}));
        break;
      }
      // A body left unread leaves the connection in the middle of it.
      out.keep_alive = whole && parser.is_done() && parser.get().keep_alive() && !parser.need_eof();
      const bool go_on = out.keep_alive;
      results.push_back(std::move(out));
      if (!go_on) break;
      continue;
    }
    Failure f;
    f.retry = reused && stream.Received() == 0;
    if (auto conn_err = stream.TakeError()) {
      f.error = *conn_err;
    } else if (write_err) {
      f.error = *write_err;
    } else if (read_ec == http::error::end_of_stream) {
      f.error = base::Error{"EOF"};
    } else if (read_ec == http::error::partial_message) {
      f.error = base::Error{"unexpected EOF"};
    } else {
      f.error = base::Error{"malformed HTTP response: " + read_ec.message()};
    }
    results.push_back(std::unexpected(f));
    break;
  }
  pc.conn->SetDeadline(std::nullopt);
  return results;
}

std::vector<std::expected<Response, Failure>> EngineHttpClient::Impl::Do(
    std::span<const Step> steps) {
  const std::string request =
      "error during connect: Get " + base::QuoteText(settings.base_url + steps.front().target);
  using Results = std::vector<std::expected<Response, Failure>>;
  const auto canceled = [&] {
    Results out;
    out.push_back(std::unexpected(Failure{base::Error{request + ": context canceled", 0, base::ErrorKind::kCancelled}}));
    return out;
  };
  for (;;) {
    if (Cancelled()) return canceled();
    bool reused = true;
    auto pc = pool->Take();
    if (!pc) {
      reused = false;
      auto conn = settings.dial();
      if (!conn) {
        Results out;
        out.push_back(std::unexpected(Failure{base::Wrap(request, conn.error())}));
        return out;
      }
      pc = std::make_unique<Pooled>();
      pc->conn = std::move(*conn);
    }
    if (!Track(pc->conn.get())) {
      base::Ignore(pc->conn->Close());  // cancelled: the cancel is the error
      return canceled();
    }
    auto res = RoundTrip(*pc, steps, reused);
    Untrack(pc->conn.get());
    const bool all = res.size() == steps.size() && res.back();
    if (all && res.back()->keep_alive) {
      pool->Put(std::move(pc));
    } else {
      base::Ignore(pc->conn->Close());  // the answers read are what to report
    }
    if (res.front()) return res;  // the answers that came, in order
    if (Cancelled()) return canceled();
    if (res.front().error().answer) return res;
    if (!res.front().error().retry) {
      res.front() = std::unexpected(Failure{base::Wrap(request, res.front().error().error)});
      return res;
    }
  }
}

std::string EngineHttpClient::Impl::Version() {
  std::lock_guard lock(version_mu);
  if (version) return *version;
  if (settings.api_version) {
    version = settings.api_version;
  } else {
    version = VersionFrom(Do("/_ping", nullptr));
  }
  return *version;
}

// what: the phrase before an error in the answer itself.
base::Status EngineHttpClient::Impl::Get(const std::string& path, std::string_view what,
                                         const Decode& decode) {
  return Check(Do("/v" + Version() + path, decode), what);
}

base::Status EngineHttpClient::Impl::Check(std::expected<Response, Failure> res,
                                           std::string_view what) const {
  if (!res) {
    if (res.error().answer) return base::Fail(base::Wrap(what, res.error().error));
    return base::Fail(res.error().error);
  }
  if (res->status < 200 || res->status > 299) {
    std::string message = CutText(ErrorMessage(res->body), kMaxErrorText);
    if (message.empty()) message = std::to_string(res->status) + " " + res->reason;
    return base::Fail(base::ErrorKind::kOther, kEngineAnswer,
                      "Error response from daemon: " + message);
  }
  return {};
}

EngineHttpClient::EngineHttpClient(EngineHttpSettings settings)
    : impl_(std::make_shared<Impl>(std::move(settings))) {}
// Nobody can reuse the idle connections of a client that is gone: stop their
// children now rather than when the idle time ends.
EngineHttpClient::~EngineHttpClient() { impl_->pool->Shut(false); }

void EngineHttpClient::Cancel() {
  {
    std::lock_guard lock(impl_->live_mu);
    impl_->cancelled = true;
    // Interrupting under live_mu keeps each connection alive meanwhile, as Do has to pass Untrack
    // before it can destroy one.
    for (Conn* conn : impl_->live) conn->Interrupt();
  }
  impl_->pool->Shut(true);
}

std::string EngineHttpClient::APIVersion() { return impl_->Version(); }

std::size_t EngineHttpClient::IdleConnections() const { return impl_->pool->Idle(); }

namespace {

Decode InfoInto(EngineInfo& info, std::string_view server) {
  return [&info, server](BodySource& body) {
    auto decoded = DecodeInfo(body, server);
    if (!decoded) return base::Status(base::Fail(decoded.error()));
    info = std::move(*decoded);
    return base::Status();
  };
}

constexpr std::string_view kInfoWhat = "reading the system information";

}  // namespace

base::Result<EngineInfo> EngineHttpClient::SystemInfo() {
  EngineInfo info;
  auto st = impl_->Get("/info", kInfoWhat, InfoInto(info, impl_->settings.server));
  if (!st) return base::Fail(st.error());
  return info;
}

base::Result<EngineInfo> EngineHttpClient::Greet() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.version_mu);
    if (im.settings.api_version) im.version = im.settings.api_version;
  }
  if (im.Cancelled() || APIVersionKnown()) return SystemInfo();
  // The version is most likely the highest this client speaks: ask for the
  // information at it in the same write as the ping.
  EngineInfo info;
  const std::array<Step, 2> steps{
      Step{"/_ping", nullptr},
      Step{std::string("/v") + kMaxAPIVersion + "/info", InfoInto(info, im.settings.server)}};
  auto res = im.Do(steps);
  {
    std::lock_guard lock(im.version_mu);
    if (!im.version) im.version = im.VersionFrom(res.front());
  }
  // Anything else (a failed ping, an older Engine, a lost second answer) takes
  // the one-by-one road, with its own texts.
  if (res.size() < 2 || !res[0] || !res[1] || APIVersion() != kMaxAPIVersion) return SystemInfo();
  if (auto st = im.Check(std::move(res[1]), kInfoWhat); !st) return base::Fail(st.error());
  return info;
}

bool EngineHttpClient::APIVersionKnown() const {
  std::lock_guard lock(impl_->version_mu);
  return impl_->version.has_value();
}

base::Result<std::vector<Service>> EngineHttpClient::ServiceList(const std::string& filters_json) {
  std::vector<Service> services;
  std::string path = "/services?filters=" + QueryEscape(filters_json);
  // Task counts are asked for only where the API version has them; otherwise they stay empty in
  // the services. Get asks for the version again but finds it stored.
  if (VersionAtLeast(impl_->Version(), kServiceStatusAPIVersion)) path += "&status=true";
  auto st = impl_->Get(path, "reading the service list", [&](BodySource& body) {
    auto decoded = DecodeServices(body, impl_->settings.server);
    if (!decoded) return base::Status(base::Fail(decoded.error()));
    services = std::move(*decoded);
    return base::Status();
  });
  if (!st) return base::Fail(st.error());
  return services;
}

base::Result<std::vector<Task>> EngineHttpClient::TaskList(const std::string& filters_json) {
  std::vector<Task> tasks;
  auto st = impl_->Get("/tasks?filters=" + QueryEscape(filters_json), "reading the task list",
                       [&](BodySource& body) {
                         auto decoded = DecodeTasks(body, impl_->settings.server);
                         if (!decoded) return base::Status(base::Fail(decoded.error()));
                         tasks = std::move(*decoded);
                         return base::Status();
                       });
  if (!st) return base::Fail(st.error());
  return tasks;
}

base::Result<LogSettings> EngineHttpClient::ServiceLogSettings(const std::string& service) {
  // A service's spec is a few KiB; its labels and environment bound it in practice.
  constexpr std::size_t kMaxSpecBytes = 4u << 20;
  std::string body;
  auto st = impl_->Get("/services/" + QueryEscape(service), "reading the service",
                       [&](BodySource& source) {
                         for (auto piece = source.Next(); !piece.empty(); piece = source.Next()) {
                           if (body.size() + piece.size() > kMaxSpecBytes) {
                             return base::Status(base::Fail(AnswerTooLarge(impl_->settings.server)));
                           }
                           body.append(piece);
                         }
                         return base::Status();
                       });
  if (!st) return base::Fail(st.error());
  return DecodeLogSettings(body);
}

base::Result<std::vector<LogLine>> EngineHttpClient::ServiceLogs(const std::string& service,
                                                                const LogsQuery& query) {
  std::string path = "/services/" + QueryEscape(service) + "/logs?stdout=1&stderr=1&timestamps=1";
  path += query.since_ns > 0 ? "&since=" + SinceText(query.since_ns)
          : "&tail=" + (query.tail ? std::to_string(*query.tail) : std::string("all"));
  std::vector<LogLine> lines;
  LogDecoder decoder(query.tty);
  auto st = impl_->Get(path, "reading the logs", [&](BodySource& source) {
    std::size_t read = 0;
    for (auto piece = source.Next(); !piece.empty() && !decoder.Ended(); piece = source.Next()) {
      if (read + piece.size() > kMaxLogAnswerBytes) {
        // The rest is left unread: the connection is closed rather than drained.
        decoder.Feed(piece.substr(0, kMaxLogAnswerBytes - read), lines);
        decoder.Finish(lines);
        lines.push_back(LogLine{LogStream::kSystem, 0, LogAnswerTooLarge(), false});
        return base::Status();
      }
      read += piece.size();
      decoder.Feed(piece, lines);
    }
    decoder.Finish(lines);
    return base::Status();
  });
  if (!st) return base::Fail(st.error());
  return lines;
}

}  // namespace ravlin::server
