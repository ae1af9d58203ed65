// A two-way byte stream over a child process's standard input and output:
// `ssh ... docker system dial-stdio` joined to a remote Engine's API socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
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

using DialFunc = std::function<base::Result<std::unique_ptr<Conn>>(std::stop_token stop)>;

struct ConnectionHelper {
  DialFunc dialer;
  std::string host;               // placeholder base URL for the HTTP client
  std::vector<std::string> args;  // what the dial passes to ssh
};

inline constexpr const char* kPlaceholderBaseURL = "http://docker.invalid";

// A helper for an ssh:// endpoint; none (and no error) for any other scheme.
// Its dial looks ssh up in search_path (a PATH value). With `keepalive`, ssh asks
// the server every 5 s and gives up after 3 unanswered (-o ServerAliveInterval=5
// -o ServerAliveCountMax=3): a connection that is kept, or streams, notices a
// frozen peer. Without it the command line is the one-shot poll's.
base::Result<std::optional<ConnectionHelper>> NewConnectionHelper(const std::string& daemon_url,
                                                                  const std::string& search_path,
                                                                  bool keepalive = false);
base::Result<std::optional<ConnectionHelper>> GetConnectionHelper(
    const std::string& daemon_url, const std::vector<std::string>& ssh_flags,
    const std::string& search_path);

// How long the connection waits for its child: after end of stream, and
// between SIGTERM and SIGKILL; how much standard error it takes while its
// output is idle before it closes.
struct Limits {
  std::chrono::milliseconds exit_wait{10000};
  std::chrono::milliseconds kill_grace{3000};
  std::size_t stderr_bound = std::size_t{1} << 20;
};

// Receives the child's standard error, keeping about the last 4 KiB, and counts
// what comes while the output is idle.
class StderrWriter {
 public:
  explicit StderrWriter(std::string debug_prefix,
                        std::size_t idle_bound = std::numeric_limits<std::size_t>::max())
      : debug_prefix_(std::move(debug_prefix)), idle_bound_(idle_bound) {}
  std::size_t Write(std::string_view chunk);
  std::string Text() const;
  // The output gave bytes: the idle count starts again.
  void OutputSeen() { idle_bytes_ = 0; }
  // True once more than idle_bound bytes came with no output between them.
  bool Flooded() const { return flooded_; }

 private:
  mutable std::mutex stderr_mu_;
  std::string stderr_;
  std::string debug_prefix_;
  std::size_t idle_bound_;
  std::atomic<std::size_t> idle_bytes_{0};
  std::atomic<bool> flooded_{false};
};

class CommandConn final : public Conn {
 public:
  // Starts program `cmd` (looked up in search_path, a PATH value, when it holds
  // no slash) with `args`. The child is killed if `stop` is requested before it exits.
  static base::Result<std::unique_ptr<CommandConn>> New(std::stop_token stop,
                                                        const std::string& cmd,
                                                        const std::vector<std::string>& args,
                                                        const std::string& search_path,
                                                        Limits limits = {});
  ~CommandConn() override;  // closes both halves

  sys::IoResult Read(std::span<char> buffer) override;
  sys::IoResult Write(std::span<const char> bytes) override;
  base::Status Close() override;
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;
  // Ends waiting reads and writes and kills the child with its process group (a
  // ProxyCommand lives there); Close (or the destructor) collects its exit.
  void Interrupt() override;
  base::Status CloseRead();
  base::Status CloseWrite();

  pid_t Pid() const { return cmd_->Pid(); }
  // The child's exit outcome once collected (by onEOF or a close), else none.
  std::optional<sys::ExitErr> CollectedExit();

 private:
  CommandConn() = default;

  sys::IoResult OnEof(sys::IoResult eof);
  void KillIfStdioClosed();
  void Kill();

  std::unique_ptr<sys::Child> cmd_;
  std::vector<std::string> args_;
  bool cmd_exited_ = false;
  sys::ExitErr cmd_wait_err_;
  std::mutex cmd_mutex_;
  // The child's standard input and output: one socket, each direction closed on its own.
  std::unique_ptr<sys::FdStream> stdio_;
  std::shared_ptr<StderrWriter> stderr_;
  std::shared_ptr<std::atomic<pid_t>> pid_;  // for the flood's end, on the watcher thread
  std::mutex stdio_closed_mu_;
  bool stdin_closed_ = false;
  bool stdout_closed_ = false;
  Limits limits_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace ravlin::server
