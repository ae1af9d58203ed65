/*
 * Runs a program as a child on one end of a socket pair and gives the other end to the caller as a
 * connection. New starts the child and sends its standard error to a StderrWriter; Read and Write
 * pass bytes until end of stream, where OnEof collects the exit and turns a failed one into an
 * error. Closing both halves leads to Kill, which collects the exit as well. cmd_mutex_ guards the
 * outcome, so the first path to collect it stores it and the other finds it there.
 */
#include "server/commandconn.h"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>

#include "base/format.h"
#include "base/log.h"

namespace ravlin::server {

namespace {

constexpr std::size_t kStderrKeep = 4096;

// SIGTERM lets ssh end its ProxyCommand itself; what is left after the grace goes
// with SIGKILL to the whole group.
[[nodiscard]] sys::ExitErr KillAndWait(const sys::Child& cmd, std::chrono::milliseconds grace) {
  cmd.Signal(SIGTERM);
  if (auto outcome = cmd.WaitFor(grace)) return *outcome;
  cmd.SignalGroup(SIGKILL);
  if (auto outcome = cmd.WaitFor(grace)) return *outcome;
  return base::Error{"exit status unknown"};  // not reaped: it has gone past SIGKILL
}

}  // namespace

std::size_t StderrWriter::Write(std::string_view chunk) {
  base::log::Debug("{}{}", debug_prefix_, chunk);
  // fetch_add gives the count before this chunk, so the chunk is added again. With a bound of
  // 1048576, reaching exactly that is allowed and one byte more sets the flag, which stays set.
  if (idle_bytes_.fetch_add(chunk.size()) + chunk.size() > idle_bound_) flooded_ = true;
  std::lock_guard lock(stderr_mu_);
  // Tested before the append: 4096 held bytes stay and a 4-byte chunk makes 4100, then the next
  // chunk clears them all. The text can pass the limit by one chunk.
  if (stderr_.size() > kStderrKeep) stderr_.clear();
  stderr_.append(chunk);
  return chunk.size();
}

std::string StderrWriter::Text() const {
  std::lock_guard lock(stderr_mu_);
  return stderr_;
}

base::Result<std::unique_ptr<CommandConn>> CommandConn::New(std::stop_token stop,
                                                            const std::string& cmd,
                                                            const std::vector<std::string>& args,
                                                            const std::string& search_path,
                                                            Limits limits) {
  auto path = sys::LookPath(cmd, search_path);
  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  base::log::Debug("commandconn: starting {} with {}", cmd, base::ListText(args));

  std::unique_ptr<CommandConn> c(new CommandConn);
  c->args_ = argv;
  c->limits_ = limits;
  auto stdio = sys::MakeSocketPair();
  if (!stdio) return base::Fail(stdio.error());
  c->stdio_ =
      std::make_unique<sys::FdStream>(std::move(stdio->ours), sys::FdStream::TwoWay{"|0", "|1"});
  c->stderr_ =
      std::make_shared<StderrWriter>(fmt::format("commandconn ({}):", cmd), limits.stderr_bound);
  c->pid_ = std::make_shared<std::atomic<pid_t>>(0);
  if (!path) return base::Fail(path.error());

  sys::Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = sys::Environ();
  spec.stdin_fd = stdio->theirs.Get();
  spec.stdout_fd = stdio->theirs.Get();
  spec.end_group_at_exit = true;  // a ProxyCommand that keeps its socket goes with ssh
  // The callback owns a share of the writer and of the pid and holds no pointer to the connection,
  // so a late chunk finds both alive.
  spec.on_stderr = [w = c->stderr_, pid = c->pid_](std::string_view chunk) {
    const bool was = w->Flooded();
    w->Write(chunk);
    // On the watcher thread, before the exit is collected: the group is still the child's.
    if (!was && w->Flooded() && *pid > 0) ::kill(-*pid, SIGKILL);
  };
  auto child = sys::Start(spec);
  // While the parent holds this end too, the child's exit gives no end of stream.
  stdio->theirs.Reset();
  if (!child) return base::Fail(child.error());
  c->cmd_ = std::move(*child);
  *c->pid_ = c->cmd_->Pid();
  // The pid is stored before this test, so a flood either finds it in the callback or is seen
  // here.
  if (c->stderr_->Flooded()) c->cmd_->SignalGroup(SIGKILL);  // before the pid was known
  if (stop.stop_possible()) {
    sys::Child* raw = c->cmd_.get();
    c->on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([raw] { raw->SignalGroup(SIGKILL); }));
  }
  return c;
}

CommandConn::~CommandConn() {
  // New may drop a connection whose child never started; Close would reach Kill and dereference a
  // null cmd_.
  if (cmd_) base::Ignore(Close());  // a destructor has no one to tell
  // Waits for a callback running on another thread, so none uses the raw pointer once cmd_ is
  // destroyed.
  on_stop_.reset();
}

sys::IoResult CommandConn::Read(std::span<char> buffer) {
  auto r = stdio_->Read(buffer);
  if (r.count > 0) stderr_->OutputSeen();
  // A child that ends with our bytes unread resets the socket: for us, its end of stream.
  if (r.err && r.err->sys_errno == ECONNRESET) r = {r.count, std::nullopt, true};
  if (r.eof) return OnEof(std::move(r));
  return r;
}

sys::IoResult CommandConn::Write(std::span<const char> bytes) {
  auto r = stdio_->Write(bytes);
  if (r.eof) return OnEof(std::move(r));
  return r;
}

sys::IoResult CommandConn::OnEof(sys::IoResult eof) {
  std::unique_lock lock(cmd_mutex_);
  // The lock is held through the wait, so a Kill on another thread blocks until it ends; Interrupt
  // takes no lock and can cut it short.
  if (!cmd_exited_) {
    auto outcome = cmd_->WaitFor(limits_.exit_wait);
    if (!outcome) {
      lock.unlock();
      std::string text = stderr_->Text();
      return {eof.count, base::Error{fmt::format("command {} did not exit after EOF: stderr={}",
                                                 base::ListText(args_), base::QuoteText(text)),
                                     0, base::ErrorKind::kTimeout}};
    }
    cmd_wait_err_ = *outcome;
    cmd_exited_ = true;
  }
  sys::ExitErr outcome = cmd_wait_err_;
  lock.unlock();
  // Tested before the exit: the flood's SIGKILL would otherwise read as a failed command, with
  // advice about the URL.
  if (stderr_->Flooded()) {
    return {eof.count,
            base::Error{fmt::format("command {} was closed: its standard error passed {} while its "
                                    "output was idle: stderr={}",
                                    base::ListText(args_), base::ByteSize(limits_.stderr_bound),
                                    base::QuoteText(stderr_->Text()))}};
  }
  if (!outcome) return eof;
  std::string text = stderr_->Text();
  return {eof.count,
          base::Error{fmt::format(
              "command {} has exited with {}, please make sure the URL is valid, and Docker "
              "18.09 or later is installed on the remote host: stderr={}",
              base::ListText(args_), outcome->Text(), text)}};
}

void CommandConn::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  stdio_->SetDeadline(deadline);
}

void CommandConn::Interrupt() {
  // Closed before the kill, so a waiting read ends with the closed-file error and does not take
  // the child's death for an end of stream.
  stdio_->Close();
  cmd_->SignalGroup(SIGKILL);
}

base::Status CommandConn::CloseRead() {
  stdio_->CloseRead();
  {
    // The block ends the lock before KillIfStdioClosed takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(stdio_closed_mu_);
    stdout_closed_ = true;
  }
  KillIfStdioClosed();
  return {};
}

base::Status CommandConn::CloseWrite() {
  stdio_->CloseWrite();
  {
    std::lock_guard lock(stdio_closed_mu_);
    stdin_closed_ = true;
  }
  KillIfStdioClosed();
  return {};
}

base::Status CommandConn::Close() {
  base::Status read = CloseRead();
  base::Status write = CloseWrite();  // closed whatever the read side said
  return read ? write : read;
}

void CommandConn::KillIfStdioClosed() {
  bool both;
  {
    std::lock_guard lock(stdio_closed_mu_);
    both = stdin_closed_ && stdout_closed_;
  }
  if (both) Kill();
}

void CommandConn::Kill() {
  std::lock_guard lock(cmd_mutex_);
  if (cmd_exited_) return;
  cmd_wait_err_ = KillAndWait(*cmd_, limits_.kill_grace);
  cmd_exited_ = true;
}

// The outer none means the exit is not collected yet; an inner none is a clean exit.
std::optional<sys::ExitErr> CommandConn::CollectedExit() {
  std::lock_guard lock(cmd_mutex_);
  if (!cmd_exited_) return std::nullopt;
  return cmd_wait_err_;
}

}  // namespace ravlin::server
