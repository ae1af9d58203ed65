// git http-backend run as a CGI program behind the test HTTP server.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/http_server.h"

extern char** environ;

namespace ravlin::testsupport {
namespace {

// Gives the CGI name of a request header: "Accept-Encoding" becomes "HTTP_ACCEPT_ENCODING".
std::string HeaderEnvName(std::string_view name) {
  std::string out = "HTTP_";
  for (char c : name)
    out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A proxy request names the whole URL; the backend wants the path alone.
std::string LocalPath(const std::string& path) {
  size_t scheme = path.find("://");
  if (scheme == std::string::npos) return path;
  size_t slash = path.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : path.substr(slash);
}

// Starts one git process for the request, feeds it the body on stdin, collects its stdout to the
// end and turns that CGI output into a response. A failure to make the pipes, to spawn, or to find
// a header block in the output becomes a 500.
HttpResponse RunCgi(const std::string& project_root, const HttpRequest& req) {
  std::vector<std::string> env = {
      "GIT_PROJECT_ROOT=" + project_root,
      "GIT_HTTP_EXPORT_ALL=1",
      "PATH=/usr/bin:/bin",
      "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_PROTOCOL=HTTP/1.1",
      "REMOTE_ADDR=127.0.0.1",
      "REQUEST_METHOD=" + req.method,
      "PATH_INFO=" + LocalPath(req.path),
      "QUERY_STRING=" + req.query,
      "CONTENT_TYPE=" + req.Header("Content-Type"),
      "CONTENT_LENGTH=" + std::to_string(req.body.size()),
  };
  // CGI passes these two under names without the HTTP_ prefix, and they are set above.
  for (const auto& [k, v] : req.headers)
    if (k != "Content-Type" && k != "Content-Length") env.push_back(HeaderEnvName(k) + "=" + v);
  if (std::string p = req.Header("Git-Protocol"); !p.empty()) env.push_back("GIT_PROTOCOL=" + p);
  // These pointers lead into the strings of env, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char git[] = "git", sub[] = "http-backend";
  char* argv[] = {git, sub, nullptr};

  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the new program, except the copies made as its stdin
  // and stdout, since dup2 clears the flag on those. If git inherited the write end of its own
  // stdin, it would never see the end of the body.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return Status(500);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid;
  int rc = posix_spawnp(&pid, "git", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return Status(500, "spawn failed");
  }
  // The body is written from a thread of its own while this one reads. Done one after the other, a
  // large body and a large answer could fill both pipes, and each process would wait for the
  // other.
  std::thread writer([fd = in[1], body = req.body] {
    std::string_view rest = body;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  });
  std::string output;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  writer.join();
  int status;
  ::waitpid(pid, &status, 0);

  HttpResponse r;
  // The header block may end in CRLF or bare LF line ends, so the blank line is looked for in both
  // forms; skip is its length.
  size_t sep = output.find("\r\n\r\n");
  size_t skip = 4;
  if (sep == std::string::npos) {
    sep = output.find("\n\n");
    skip = 2;
  }
  if (sep == std::string::npos) return Status(500, output);
  std::string head = output.substr(0, sep);
  r.body = output.substr(sep + skip);
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl == std::string::npos ? head.size() : nl + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "Status") {
      r.status = std::stoi(value);
      // "404 Not Found" leaves "Not Found": three digits and a space are cut off.
      r.reason = value.size() > 4 ? value.substr(4) : "";
    } else {
      r.headers.emplace_back(name, value);
    }
  }
  return r;
}

}  // namespace

HttpHandler GitHttpBackendHandler(std::string project_root) {
  return [root = std::move(project_root)](const HttpRequest& req) { return RunCgi(root, req); };
}

}  // namespace ravlin::testsupport
