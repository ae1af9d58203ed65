// A two-way byte stream over a child process's standard input and output:
// `ssh ... docker system dial-stdio` joined to a remote Engine's API socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/conn.h"
#include "sys/fd_stream.h"
#include "sys/process.h"

namespace ravlin::server {

using DialFunc = std::function<base::Result<std::unique_ptr<Conn>>(
    std::stop_token ctx, const std::string& network, const std::string& addr)>;

struct ConnectionHelper {
  DialFunc Dialer;
  std::string Host;               // placeholder base URL for the HTTP client
  std::vector<std::string> Args;  // what the dial passes to ssh
};

inline constexpr const char* kPlaceholderBaseURL = "http://docker.invalid";

// A helper for an ssh:// endpoint; none (and no error) for any other scheme.
// Its dial looks ssh up in search_path (a PATH value).
base::Result<std::optional<ConnectionHelper>> NewConnectionHelper(const std::string& daemonURL,
                                                                  const std::string& search_path);
base::Result<std::optional<ConnectionHelper>> getConnectionHelper(
    const std::string& daemonURL, const std::vector<std::string>& sshFlags,
    const std::string& search_path);

// How long the connection waits for its child: after end of stream, and
// between SIGTERM and SIGKILL.
struct Limits {
  std::chrono::milliseconds exit_wait{10000};
  std::chrono::milliseconds kill_grace{3000};
};

// Receives the child's standard error, keeping about the last 4 KiB.
class stderrWriter {
 public:
  explicit stderrWriter(std::string debugPrefix) : debugPrefix_(std::move(debugPrefix)) {}
  std::size_t Write(std::string_view chunk);
  std::string Text() const;

 private:
  mutable std::mutex stderrMu_;
  std::string stderr_;
  std::string debugPrefix_;
};

class commandConn final : public Conn {
 public:
  // Starts program `cmd` (looked up in search_path, a PATH value, when it holds
  // no slash) with `args`. The child is killed if `ctx` is stopped before it exits.
  static base::Result<std::unique_ptr<commandConn>> New(std::stop_token ctx, const std::string& cmd,
                                                        const std::vector<std::string>& args,
                                                        const std::string& search_path,
                                                        Limits limits = {});
  ~commandConn() override;  // closes both halves

  sys::IoResult Read(std::span<char> buffer) override;
  sys::IoResult Write(std::span<const char> bytes) override;
  base::Status Close() override;
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;
  // Ends waiting reads and writes and kills the child; Close (or the destructor) reaps it.
  void Interrupt() override;
  base::Status CloseRead();
  base::Status CloseWrite();

  pid_t Pid() const { return cmd_->Pid(); }
  // The child's argument list, program name first.
  // The child's exit outcome once collected (by onEOF or a close), else none.
  std::optional<sys::ExitErr> CollectedExit();

 private:
  commandConn() = default;

  sys::IoResult onEOF(sys::IoResult eof);
  void killIfStdioClosed();
  void kill();

  std::unique_ptr<sys::Child> cmd_;
  std::vector<std::string> args_;
  bool cmdExited_ = false;
  sys::ExitErr cmdWaitErr_;
  std::mutex cmdMutex_;
  std::unique_ptr<sys::FdStream> stdin_;
  std::unique_ptr<sys::FdStream> stdout_;
  std::shared_ptr<stderrWriter> stderr_;
  std::mutex stdioClosedMu_;
  bool stdinClosed_ = false;
  bool stdoutClosed_ = false;
  Limits limits_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> ctx_stop_;
};

}  // namespace ravlin::server
