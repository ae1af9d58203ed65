#include "server/commandconn.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/log.h"

namespace ravlin::commandconn {

namespace {

constexpr std::size_t kStderrKeep = 4096;

process::ExitErr killAndWait(const process::Child& cmd, std::chrono::milliseconds grace) {
  cmd.Signal(SIGTERM);
  if (auto outcome = cmd.WaitFor(grace)) return *outcome;
  cmd.Signal(SIGKILL);
  return cmd.Wait();
}

// A time as "2006-01-02 15:04:05.000000000 +0000 UTC".
std::string FormatTime(netconn::Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:09d} +0000 UTC", tm, ns % 1000000000);
}

}  // namespace

std::size_t stderrWriter::Write(std::string_view chunk) {
  base::log::Debugf("{}{}", debugPrefix_, chunk);
  std::lock_guard lock(stderrMu_);
  if (stderr_.size() > kStderrKeep) stderr_.clear();
  stderr_.append(chunk);
  return chunk.size();
}

std::string stderrWriter::Text() const {
  std::lock_guard lock(stderrMu_);
  return stderr_;
}

base::Result<std::unique_ptr<commandConn>> New(std::stop_token ctx, const std::string& cmd,
                                               const std::vector<std::string>& args,
                                               Limits limits) {
  const char* path_env = std::getenv("PATH");
  auto path = process::LookPath(cmd, path_env ? path_env : "");
  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  base::log::Debugf("commandconn: starting {} with {}", cmd, base::GoList(args));

  std::unique_ptr<commandConn> c(new commandConn);
  c->args_ = argv;
  c->limits_ = limits;
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return base::Fail(base::ErrnoError("pipe", "", errno));
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return base::Fail(base::ErrnoError("pipe", "", e));
  }
  c->stdin_ = std::make_unique<netconn::FdStream>(in_pipe[1], "|1");
  c->stdout_ = std::make_unique<netconn::FdStream>(out_pipe[0], "|0");
  c->stderr_ = std::make_shared<stderrWriter>(fmt::format("commandconn ({}):", cmd));
  if (!path) {
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    return base::Fail(path.error());
  }

  process::Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = process::Environ();
  spec.stdin_fd = in_pipe[0];
  spec.stdout_fd = out_pipe[1];
  spec.on_stderr = [w = c->stderr_](std::string_view chunk) { w->Write(chunk); };
  auto child = process::Start(spec);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!child) return base::Fail(child.error());
  c->cmd_ = std::move(*child);
  if (ctx.stop_possible()) {
    process::Child* raw = c->cmd_.get();
    c->ctxStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        ctx, std::function<void()>([raw] { raw->Signal(SIGKILL); }));
  }
  return c;
}

commandConn::~commandConn() {
  if (cmd_) Close();
  ctxStop_.reset();
}

netconn::IoResult commandConn::Read(std::span<char> buffer) {
  auto r = stdout_->Read(buffer);
  if (r.eof) return onEOF(std::move(r));
  return r;
}

netconn::IoResult commandConn::Write(std::span<const char> bytes) {
  auto r = stdin_->Write(bytes);
  if (r.eof) return onEOF(std::move(r));
  return r;
}

netconn::IoResult commandConn::onEOF(netconn::IoResult eof) {
  std::unique_lock lock(cmdMutex_);
  if (!cmdExited_) {
    auto outcome = cmd_->WaitFor(limits_.exitWait);
    if (!outcome) {
      lock.unlock();
      std::string text = stderr_->Text();
      return {eof.count,
              base::Error{fmt::format("command {} did not exit after {}: stderr={}",
                                      base::GoList(args_), eof.err->Text(), base::GoQuote(text))}};
    }
    cmdWaitErr_ = *outcome;
    cmdExited_ = true;
  }
  process::ExitErr outcome = cmdWaitErr_;
  lock.unlock();
  if (!outcome) return eof;
  std::string text = stderr_->Text();
  return {eof.count,
          base::Error{fmt::format(
              "command {} has exited with {}, please make sure the URL is valid, and Docker "
              "18.09 or later is installed on the remote host: stderr={}",
              base::GoList(args_), outcome->Text(), text)}};
}

base::Status commandConn::CloseRead() {
  stdout_->Close();
  {
    std::lock_guard lock(stdioClosedMu_);
    stdoutClosed_ = true;
  }
  killIfStdioClosed();
  return {};
}

base::Status commandConn::CloseWrite() {
  stdin_->Close();
  {
    std::lock_guard lock(stdioClosedMu_);
    stdinClosed_ = true;
  }
  killIfStdioClosed();
  return {};
}

base::Status commandConn::Close() {
  CloseRead();
  CloseWrite();
  return {};
}

void commandConn::killIfStdioClosed() {
  bool both;
  {
    std::lock_guard lock(stdioClosedMu_);
    both = stdinClosed_ && stdoutClosed_;
  }
  if (both) kill();
}

void commandConn::kill() {
  std::lock_guard lock(cmdMutex_);
  if (cmdExited_) return;
  cmdWaitErr_ = killAndWait(*cmd_, limits_.killGrace);
  cmdExited_ = true;
}

std::optional<process::ExitErr> commandConn::CollectedExit() {
  std::lock_guard lock(cmdMutex_);
  if (!cmdExited_) return std::nullopt;
  return cmdWaitErr_;
}

base::Status commandConn::SetDeadline(netconn::Time t) {
  base::log::Debugf("unimplemented call: SetDeadline({})", FormatTime(t));
  return {};
}

base::Status commandConn::SetReadDeadline(netconn::Time t) {
  base::log::Debugf("unimplemented call: SetReadDeadline({})", FormatTime(t));
  return {};
}

base::Status commandConn::SetWriteDeadline(netconn::Time t) {
  base::log::Debugf("unimplemented call: SetWriteDeadline({})", FormatTime(t));
  return {};
}

}  // namespace ravlin::commandconn
