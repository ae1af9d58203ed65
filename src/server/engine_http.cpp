// The only file that includes Beast: it compiles slowly.
#include "server/engine_http.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/format.h"
#include "server/engine_decode.h"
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

// A blocking Beast stream over a connection; remembers the connection's own
// error so that it, not Beast's code, reaches the caller.
class ConnStream {
 public:
  explicit ConnStream(Conn& conn) : conn_(conn) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      auto r = conn_.Read(std::span<char>(static_cast<char*>(b.data()), b.size()));
      received_ += r.count;
      if (r.eof) {
        ec = asio::error::eof;
      } else if (r.err) {
        Failed(*r.err);
        ec = asio::error::connection_reset;
      }
      return r.count;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      auto r = conn_.Write(std::span<const char>(static_cast<const char*>(b.data()), b.size()));
      if (r.err) {
        Failed(*r.err);
        ec = asio::error::broken_pipe;
      }
      return r.count;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::size_t Received() const { return received_; }
  [[nodiscard]] std::optional<base::Error> TakeError() {
    return std::exchange(error_, std::nullopt);
  }
  // A read or write of this exchange waited past the request's deadline.
  bool TimedOut() const { return timed_out_; }

 private:
  void Failed(const base::Error& err) {
    error_ = err;
    timed_out_ = timed_out_ || err.kind == base::ErrorKind::kTimeout;
  }

  Conn& conn_;
  std::size_t received_ = 0;
  std::optional<base::Error> error_;
  bool timed_out_ = false;
};

struct Pooled {
  std::unique_ptr<Conn> conn;
  beast::flat_buffer buffer;
  Clock::time_point idle_since;
};

// Idle connections, newest last; a reaper thread of the pool's own closes those
// idle too long, and the pool stops and joins it when it goes.
class Pool {
 public:
  Pool(std::chrono::milliseconds idle_timeout, std::size_t max_idle)
      : idle_timeout_(idle_timeout), max_idle_(max_idle) {}
  ~Pool() {
    reaper_.request_stop();
    if (reaper_.joinable()) reaper_.join();
    Shut(false);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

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
    pc->idle_since = Clock::now();
    idle_.push_back(std::move(pc));
    if (!reaper_.joinable()) {
      reaper_ = std::jthread([this](std::stop_token stop) { Reap(stop); });
    }
    cv_.notify_all();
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
    cv_.notify_all();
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
  void Reap(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (idle_.empty()) {
        cv_.wait(lock, stop, [&] { return !idle_.empty(); });
        continue;
      }
      auto deadline = idle_.front()->idle_since + idle_timeout_;
      if (Clock::now() < deadline) {
        cv_.wait_until(lock, stop, deadline, [] { return false; });
        continue;
      }
      auto pc = std::move(idle_.front());
      idle_.erase(idle_.begin());
      lock.unlock();
      // For a command connection this stops its child; an idle one's close has no reader.
      base::Ignore(pc->conn->Close());
      pc.reset();
      lock.lock();
    }
  }

  const std::chrono::milliseconds idle_timeout_;
  const std::size_t max_idle_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::unique_ptr<Pooled>> idle_;
  bool shut_ = false;
  std::jthread reaper_;  // last: stopped and joined before the rest goes
};

struct Response {
  unsigned status = 0;
  std::string reason;
  std::string api_version;
  std::string body;  // unless a decoder took it
  bool keep_alive = false;
};

struct Failure {
  base::Error error;
  bool retry = false;   // a reused connection that gave nothing: try a fresh one
  bool answer = false;  // the answer was refused (its JSON, a limit), not the connection
};

// Reads a successful answer's body, piece by piece as it arrives.
using Decode = std::function<base::Status(BodySource& body)>;

// The body of a parsed header as pieces, read as they are asked for: an answer
// the decoder refuses is not read further.
class BeastSource final : public BodySource {
 public:
  BeastSource(ConnStream& stream, beast::flat_buffer& buffer,
              http::response_parser<http::buffer_body>& parser)
      : stream_(stream), buffer_(buffer), parser_(parser), piece_(64 << 10) {}

  std::string_view Next() override {
    while (!ec_ && !parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = piece_.data();
      body.size = piece_.size();
      http::read(stream_, buffer_, parser_, ec_);
      if (ec_ == http::error::need_buffer) ec_ = {};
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

struct EngineHttpClient::Impl {
  explicit Impl(EngineHttpSettings s)
      : settings(std::move(s)),
        pool(std::make_unique<Pool>(settings.idle_timeout, settings.max_idle)) {}

  [[nodiscard]] std::expected<Response, Failure> RoundTrip(Pooled& pc, const std::string& target,
                                                           bool reused, const Decode& decode);
  [[nodiscard]] std::expected<Response, Failure> Do(const std::string& target,
                                                    const Decode& decode);
  std::string Version();
  base::Status Get(const std::string& path, std::string_view what, const Decode& decode);

  // The connections of requests in flight, for Cancel: false once cancelled.
  bool Track(Conn* conn) {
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
  std::vector<Conn*> live;
  bool cancelled = false;
};

std::expected<Response, Failure> EngineHttpClient::Impl::RoundTrip(Pooled& pc,
                                                                   const std::string& target,
                                                                   bool reused,
                                                                   const Decode& decode) {
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, settings.host_header);
  req.set(http::field::user_agent, "ravlin");
  ConnStream stream(*pc.conn);
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  BeastSource source(stream, pc.buffer, parser);
  boost::system::error_code write_ec, read_ec;
  std::optional<base::Error> write_err;
  base::Status decoded;
  Response out;
  // Every wait of the exchange ends by this deadline: no thread watches it.
  pc.conn->SetDeadline(Clock::now() + settings.request_timeout);
  try {
    http::write(stream, req, write_ec);
    if (write_ec) write_err = stream.TakeError();
    // Read even after a failed write: a child that has ended explains why.
    http::read_header(stream, pc.buffer, parser, read_ec);
    if (!read_ec && !write_ec) {
      const auto& res = parser.get();
      out.status = res.result_int();
      out.reason = std::string(res.reason());
      if (auto it = res.find("API-Version"); it != res.end())
        out.api_version = std::string(it->value());
      if (decode && out.status >= 200 && out.status <= 299) {
        decoded = decode(source);
      } else {
        for (auto piece = source.Next(); !piece.empty(); piece = source.Next()) {
          out.body.append(piece);
        }
      }
      read_ec = source.ErrorCode();
    }
  } catch (const std::exception& e) {
    read_ec = asio::error::fault;
    write_err = base::Error{e.what()};
  }
  pc.conn->SetDeadline(std::nullopt);
  if (stream.TimedOut() && (read_ec || write_ec)) {
    return std::unexpected(Failure{base::Error{
        "no answer from the Engine within " + base::DurationText(settings.request_timeout), 0,
        base::ErrorKind::kTimeout}});
  }
  if (read_ec == http::error::body_limit) {
    return std::unexpected(Failure{base::Error{AnswerTooLarge(settings.server)}, false, true});
  }
  if (!read_ec && !write_ec) {
    if (!decoded) return std::unexpected(Failure{decoded.error(), false, true});
    // A body the decoder left unread leaves the connection in the middle of it.
    out.keep_alive = parser.is_done() && parser.get().keep_alive() && !parser.need_eof();
    return out;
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
  return std::unexpected(f);
}

std::expected<Response, Failure> EngineHttpClient::Impl::Do(const std::string& target,
                                                            const Decode& decode) {
  const std::string request =
      "error during connect: Get " + base::QuoteText(settings.base_url + target);
  const auto canceled = [&] {
    return std::unexpected(
        Failure{base::Error{request + ": context canceled", 0, base::ErrorKind::kCancelled}});
  };
  for (;;) {
    if (Cancelled()) return canceled();
    bool reused = true;
    auto pc = pool->Take();
    if (!pc) {
      reused = false;
      auto conn = settings.dial();
      if (!conn) return std::unexpected(Failure{base::Wrap(request, conn.error())});
      pc = std::make_unique<Pooled>();
      pc->conn = std::move(*conn);
    }
    if (!Track(pc->conn.get())) {
      base::Ignore(pc->conn->Close());  // cancelled: the cancel is the error
      return canceled();
    }
    auto res = RoundTrip(*pc, target, reused, decode);
    Untrack(pc->conn.get());
    if (res) {
      if (res->keep_alive) {
        pool->Put(std::move(pc));
      } else {
        base::Ignore(pc->conn->Close());  // the answer is read whole: its close adds nothing
      }
      return std::move(*res);
    }
    base::Ignore(pc->conn->Close());  // the request's own error is the one to report
    if (Cancelled()) return canceled();
    if (res.error().answer) return std::unexpected(std::move(res.error()));
    if (!res.error().retry) {
      return std::unexpected(Failure{base::Wrap(request, res.error().error)});
    }
  }
}

std::string EngineHttpClient::Impl::Version() {
  std::lock_guard lock(version_mu);
  if (version) return *version;
  if (settings.api_version) {
    version = settings.api_version;
  } else if (auto ping = Do("/_ping", nullptr); ping && !ping->api_version.empty()) {
    version = LowerVersion(ping->api_version, kMaxAPIVersion);
  } else {
    version = kFallbackAPIVersion;
  }
  return *version;
}

// what: the phrase before an error in the answer itself.
base::Status EngineHttpClient::Impl::Get(const std::string& path, std::string_view what,
                                         const Decode& decode) {
  std::string target = "/v" + Version() + path;
  auto res = Do(target, decode);
  if (!res) {
    if (res.error().answer) return base::Fail(base::Wrap(what, res.error().error));
    return base::Fail(res.error().error);
  }
  if (res->status < 200 || res->status > 299) {
    std::string message = ErrorMessage(res->body);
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
    for (Conn* conn : impl_->live) conn->Interrupt();
  }
  impl_->pool->Shut(true);
}

std::string EngineHttpClient::APIVersion() { return impl_->Version(); }

std::size_t EngineHttpClient::IdleConnections() const { return impl_->pool->Idle(); }

base::Result<EngineInfo> EngineHttpClient::SystemInfo() {
  EngineInfo info;
  auto st = impl_->Get("/info", "reading the system information", [&](BodySource& body) {
    auto decoded = DecodeInfo(body, impl_->settings.server);
    if (!decoded) return base::Status(base::Fail(decoded.error()));
    info = std::move(*decoded);
    return base::Status();
  });
  if (!st) return base::Fail(st.error());
  return info;
}

base::Result<std::vector<Service>> EngineHttpClient::ServiceList(const std::string& filters_json) {
  std::vector<Service> services;
  std::string path = "/services?filters=" + QueryEscape(filters_json);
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
