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
#include "server/fd_stream.h"
#include "server/netconn.h"
#include "server/process.h"

namespace ravlin::commandconn {

using DialFunc = std::function<base::Result<std::unique_ptr<netconn::Conn>>(
    std::stop_token ctx, const std::string& network, const std::string& addr)>;

struct ConnectionHelper {
  DialFunc Dialer;
  std::string Host;               // placeholder base URL for the HTTP client
  std::vector<std::string> Args;  // what the dial passes to ssh
};

inline constexpr const char* kPlaceholderBaseURL = "http://docker.invalid";

// A helper for an ssh:// endpoint; none (and no error) for any other scheme.
base::Result<std::optional<ConnectionHelper>> NewConnectionHelper(const std::string& daemonURL);
base::Result<std::optional<ConnectionHelper>> getConnectionHelper(
    const std::string& daemonURL, const std::vector<std::string>& sshFlags);

// How long the connection waits for its child: after end of stream, and
// between SIGTERM and SIGKILL.
struct Limits {
  std::chrono::milliseconds exitWait{10000};
  std::chrono::milliseconds killGrace{3000};
};

class dummyAddr final : public netconn::Addr {
 public:
  dummyAddr(std::string network, std::string s) : network_(std::move(network)), s_(std::move(s)) {}
  std::string Network() const override { return network_; }
  std::string String() const override { return s_; }

 private:
  std::string network_;
  std::string s_;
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

class commandConn final : public netconn::Conn {
 public:
  ~commandConn() override;  // closes both halves

  netconn::IoResult Read(std::span<char> buffer) override;
  netconn::IoResult Write(std::span<const char> bytes) override;
  base::Status Close() override;
  base::Status CloseRead();
  base::Status CloseWrite();
  const netconn::Addr& LocalAddr() const override { return localAddr_; }
  const netconn::Addr& RemoteAddr() const override { return remoteAddr_; }
  base::Status SetDeadline(netconn::Time t) override;
  base::Status SetReadDeadline(netconn::Time t) override;
  base::Status SetWriteDeadline(netconn::Time t) override;

  pid_t Pid() const { return cmd_->Pid(); }
  // The child's argument list, program name first.
  const std::vector<std::string>& Args() const { return args_; }
  // The child's exit outcome once collected (by onEOF or a close), else none.
  std::optional<process::ExitErr> CollectedExit();

 private:
  friend base::Result<std::unique_ptr<commandConn>> New(std::stop_token, const std::string&,
                                                        const std::vector<std::string>&, Limits);
  commandConn() = default;

  netconn::IoResult onEOF(netconn::IoResult eof);
  void killIfStdioClosed();
  void kill();

  std::unique_ptr<process::Child> cmd_;
  std::vector<std::string> args_;
  bool cmdExited_ = false;
  process::ExitErr cmdWaitErr_;
  std::mutex cmdMutex_;
  std::unique_ptr<netconn::FdStream> stdin_;
  std::unique_ptr<netconn::FdStream> stdout_;
  std::shared_ptr<stderrWriter> stderr_;
  std::mutex stdioClosedMu_;
  bool stdinClosed_ = false;
  bool stdoutClosed_ = false;
  dummyAddr localAddr_{"dummy", "dummy-0"};
  dummyAddr remoteAddr_{"dummy", "dummy-1"};
  Limits limits_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> ctxStop_;
};

// Starts program `cmd` (looked up on PATH when it holds no slash) with `args`.
// The child is killed if `ctx` is stopped before it exits.
base::Result<std::unique_ptr<commandConn>> New(std::stop_token ctx, const std::string& cmd,
                                               const std::vector<std::string>& args,
                                               Limits limits = {});

}  // namespace ravlin::commandconn
