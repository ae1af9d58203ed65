#include "server/commandconn.h"

#include <fmt/format.h>
#include <signal.h>

#include "base/format.h"
#include "base/log.h"

namespace ravlin::server {

namespace {

constexpr std::size_t kStderrKeep = 4096;

sys::ExitErr killAndWait(const sys::Child& cmd, std::chrono::milliseconds grace) {
  cmd.Signal(SIGTERM);
  if (auto outcome = cmd.WaitFor(grace)) return *outcome;
  cmd.Signal(SIGKILL);
  return cmd.Wait();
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

base::Result<std::unique_ptr<commandConn>> commandConn::New(std::stop_token ctx,
                                                            const std::string& cmd,
                                                            const std::vector<std::string>& args,
                                                            const std::string& search_path,
                                                            Limits limits) {
  auto path = sys::LookPath(cmd, search_path);
  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  base::log::Debugf("commandconn: starting {} with {}", cmd, base::GoList(args));

  std::unique_ptr<commandConn> c(new commandConn);
  c->args_ = argv;
  c->limits_ = limits;
  auto in_pipe = sys::MakePipe();
  if (!in_pipe) return base::Fail(in_pipe.error());
  auto out_pipe = sys::MakePipe();
  if (!out_pipe) return base::Fail(out_pipe.error());
  c->stdin_ = std::make_unique<sys::FdStream>(std::move(in_pipe->write), "|1");
  c->stdout_ = std::make_unique<sys::FdStream>(std::move(out_pipe->read), "|0");
  c->stderr_ = std::make_shared<stderrWriter>(fmt::format("commandconn ({}):", cmd));
  if (!path) return base::Fail(path.error());

  sys::Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = sys::Environ();
  spec.stdin_fd = in_pipe->read.Get();
  spec.stdout_fd = out_pipe->write.Get();
  spec.on_stderr = [w = c->stderr_](std::string_view chunk) { w->Write(chunk); };
  auto child = sys::Start(spec);
  in_pipe->read.Reset();
  out_pipe->write.Reset();
  if (!child) return base::Fail(child.error());
  c->cmd_ = std::move(*child);
  if (ctx.stop_possible()) {
    sys::Child* raw = c->cmd_.get();
    c->ctx_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        ctx, std::function<void()>([raw] { raw->Signal(SIGKILL); }));
  }
  return c;
}

commandConn::~commandConn() {
  if (cmd_) Close();
  ctx_stop_.reset();
}

sys::IoResult commandConn::Read(std::span<char> buffer) {
  auto r = stdout_->Read(buffer);
  if (r.eof) return onEOF(std::move(r));
  return r;
}

sys::IoResult commandConn::Write(std::span<const char> bytes) {
  auto r = stdin_->Write(bytes);
  if (r.eof) return onEOF(std::move(r));
  return r;
}

sys::IoResult commandConn::onEOF(sys::IoResult eof) {
  std::unique_lock lock(cmdMutex_);
  if (!cmdExited_) {
    auto outcome = cmd_->WaitFor(limits_.exit_wait);
    if (!outcome) {
      lock.unlock();
      std::string text = stderr_->Text();
      return {eof.count,
              base::Error{fmt::format("command {} did not exit after {}: stderr={}",
                                      base::GoList(args_), eof.err->Text(), base::GoQuote(text)),
                          0, base::ErrorKind::kTimeout}};
    }
    cmdWaitErr_ = *outcome;
    cmdExited_ = true;
  }
  sys::ExitErr outcome = cmdWaitErr_;
  lock.unlock();
  if (!outcome) return eof;
  std::string text = stderr_->Text();
  return {eof.count,
          base::Error{fmt::format(
              "command {} has exited with {}, please make sure the URL is valid, and Docker "
              "18.09 or later is installed on the remote host: stderr={}",
              base::GoList(args_), outcome->Text(), text)}};
}

void commandConn::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  stdin_->SetDeadline(deadline);
  stdout_->SetDeadline(deadline);
}

void commandConn::Interrupt() {
  stdout_->Close();
  stdin_->Close();
  cmd_->Signal(SIGKILL);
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
  cmdWaitErr_ = killAndWait(*cmd_, limits_.kill_grace);
  cmdExited_ = true;
}

std::optional<sys::ExitErr> commandConn::CollectedExit() {
  std::lock_guard lock(cmdMutex_);
  if (!cmdExited_) return std::nullopt;
  return cmdWaitErr_;
}

}  // namespace ravlin::server
