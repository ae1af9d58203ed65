/*
 * Serves scripted or computed HTTP answers on a loopback port, plain or over TLS, and can break
 * them off or slow them down on purpose. The acceptor thread starts a worker for each connection,
 * which reads a request, has it recorded and answered, sends the response and goes on to the next
 * until one side ends it. Scripts, handler, recorded requests and workers are shared under one
 * mutex, so a test may change or read them while the server runs. Waits are cut into short slices
 * that look at a stop flag, which lets the destructor join the threads.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "support/tls_cert.h"

namespace ravlin::testsupport {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Leading blanks go, and at the end a carriage return too; a value of blanks alone becomes empty.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Header names are compared without regard to case, as HTTP has them.
bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (Lower(k) == Lower(name)) return true;
  return false;
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buffer;  // read but not yet consumed

  // The TLS object goes before the descriptor it works on.
  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // Waits for data while polling the stop flag; false at end of stream or stop.
  bool Fill(const std::atomic<bool>& stopping) {
    char chunk[16384];
    for (;;) {
      if (stopping) return false;
      // OpenSSL may already hold decrypted bytes from an earlier record. The socket would show
      // nothing for them, so polling it first could wait for data that is already here.
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
      }
      ssize_t n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
  // Sends data one byte per `pace`; false once the client has gone or the server stops.
  bool Trickle(std::string_view data, std::chrono::milliseconds pace,
               const std::atomic<bool>& stopping) {
    for (char byte : data) {
      if (!Write(std::string_view(&byte, 1))) return false;
      // The pause is slept in slices of at most 20 ms so that a stop is noticed: a pace of 50 ms
      // sleeps 20, 20 and 10.
      for (auto waited = std::chrono::milliseconds(0); waited < pace;
           waited += std::chrono::milliseconds(20)) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::min(pace - waited, std::chrono::milliseconds(20)));
      }
    }
    return true;
  }
  // Repeats until everything is out, as one call may take only part of it.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                      : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

// One scripted answer. "*" as method or path matches any, and a times of 0 or less means the entry
// is not used up.
struct ScriptEntry {
  std::string method, path;
  HttpResponse response;
  int times;
};

}  // namespace

// The first header of that name wins; an absent one reads as empty, the same as one with an empty
// value.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (Lower(k) == Lower(name)) return v;
  return "";
}

HttpResponse Ok(std::string body, Headers headers) {
  return HttpResponse{200, "", std::move(headers), std::move(body), Fault::kNone, std::nullopt};
}

// The reason is left empty, so the standard phrase for the status is filled in when the response
// is sent.
HttpResponse Status(int status, std::string body, Headers headers) {
  return HttpResponse{status, "", std::move(headers), std::move(body), Fault::kNone, std::nullopt};
}

// Formats the time in GMT, as HTTP dates require, with the whole seconds only.
std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Lets the kernel pick a free port, notes it and closes the socket without ever listening, so that
// a connection to it finds no server. Returns -1 when no port could be had.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : -1;
}

struct HttpServer::Impl {
  Options options;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  SSL_CTX* tls_context = nullptr;
  std::string cert_pem;
  std::thread acceptor;
  std::binary_semaphore accepting{0};  // the acceptor is in its loop

  mutable std::mutex mu;  // guards everything below
  std::list<ScriptEntry> script;
  HttpHandler handler;
  std::vector<HttpRequest> requests;
  std::vector<std::thread> workers;
  size_t connections = 0;

  // Records the request, then takes the first script entry that fits, in the order they were
  // added; the handler comes next, and a 404 last. The request is recorded before it is answered,
  // so a test that has its response will also find the request.
  HttpResponse Answer(const HttpRequest& req) {
    HttpHandler h;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      for (auto it = script.begin(); it != script.end(); ++it) {
        if ((it->method != "*" && it->method != req.method) ||
            (it->path != "*" && it->path != req.path))
          continue;
        // Copied before the erase below, which destroys the entry. An entry with times 2 answers
        // twice: the count falls to 1, then to 0, and it is gone.
        HttpResponse r = it->response;
        if (it->times > 0 && --it->times == 0) script.erase(it);
        return r;
      }
      // The handler is copied out and called without the lock, so a slow one holds up no other
      // connection and may itself call the server's methods.
      h = handler;
    }
    if (h) return h(req);
    return Status(404, "404 page not found\n");
  }

  // Reads one request; false when the connection ended first.
  bool ReadRequest(Conn& c, HttpRequest& req) {
    size_t end;
    while ((end = c.buffer.find("\r\n\r\n")) == std::string::npos)
      if (!c.Fill(stopping)) return false;
    std::string head = c.buffer.substr(0, end);
    // What follows the head stays in the buffer: it is the start of the body or the next request.
    c.buffer.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives "/a?b=1",
    // then the path "/a" and the query "b=1".
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    req.version = line.substr(s2 + 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    // pos stands on the CRLF before the next header line, hence the +2 below. A head without
    // headers has no CRLF, so the loop does not run.
    size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string h =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = h.find(':');
      if (colon != std::string::npos)
        req.headers.emplace_back(h.substr(0, colon), Trim(h.substr(colon + 1)));
      pos = next;
    }
    if (Lower(req.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
      for (;;) {
        size_t nl;
        while ((nl = c.buffer.find("\r\n")) == std::string::npos)
          if (!c.Fill(stopping)) return false;
        // The size is hexadecimal: "1a" means 26 bytes. The buffer must then hold the size line
        // with its CRLF, the 26 bytes and the CRLF after them before the chunk is taken out whole.
        size_t size = std::stoul(c.buffer.substr(0, nl), nullptr, 16);
        while (c.buffer.size() < nl + 2 + size + 2)
          if (!c.Fill(stopping)) return false;
        req.body.append(c.buffer, nl + 2, size);
        c.buffer.erase(0, nl + 2 + size + 2);
        if (size == 0) break;  // trailers are not used by our clients
      }
    } else if (std::string cl = req.Header("Content-Length"); !cl.empty()) {
      size_t size = std::stoul(cl);
      while (c.buffer.size() < size)
        if (!c.Fill(stopping)) return false;
      req.body = c.buffer.substr(0, size);
      // Only the body is removed; bytes of a further request stay for the next call.
      c.buffer.erase(0, size);
    }
    return true;
  }

  // Sends one response; false when the connection must close afterwards.
  bool Send(Conn& c, const HttpRequest& req, const HttpResponse& r) {
    // Raw bytes go out just as given, ahead of any fault or header handling, and the connection
    // ends after them.
    if (r.raw) {
      c.Write(*r.raw);
      return false;
    }
    if (r.fault == Fault::kCloseAtOnce) return false;
    if (r.fault == Fault::kSilence) {
      // What the client still sends is read and ignored; Fill returns false at its hang-up or at
      // the stop.
      while (c.Fill(stopping)) {  // until the client gives up or the server stops
      }
      return false;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? Reason(r.status) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    // A length given by the test is kept even when it differs from the body, so a test can
    // announce a wrong one.
    if (!HasHeader(r.headers, "Content-Length"))
      out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "\r\n";
    if (r.fault == Fault::kTrickle)
      return c.Trickle(req.method == "HEAD" ? out : out + r.body, r.trickle, stopping);
    // The answer to HEAD announces the length of the body but leaves the body out; otherwise the
    // client would take those bytes for the next response.
    if (req.method == "HEAD") return c.Write(out);
    if (r.fault == Fault::kNone) return c.Write(out + r.body);
    if (r.fault == Fault::kTrickleBody)
      return c.Write(out) && c.Trickle(r.body, r.trickle, stopping);
    // The faults left over send half the body under a header that announces all of it: of 10 bytes
    // the client gets 5. It then either waits for the rest or sees the connection close.
    c.Write(out + r.body.substr(0, r.body.size() / 2));
    if (r.fault == Fault::kStallMidBody) {
      while (c.Fill(stopping)) {  // until the client gives up or the server stops
      }
    }
    return false;
  }

  // Runs on the worker's thread and owns the descriptor through Conn, so each return below closes
  // the connection.
  void Serve(int fd) {
    Conn c;
    c.fd = fd;
    if (tls_context) {
      c.ssl = SSL_new(tls_context);
      SSL_set_fd(c.ssl, fd);
      // A client that never says hello must not keep the destructor waiting.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (SSL_accept(c.ssl) <= 0) return;  // e.g. the client refused the certificate
      // A zero time-out means none: after the handshake an idle connection may stay open, as Fill
      // polls before it reads.
      tv = {0, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    for (;;) {
      HttpRequest req;
      if (!ReadRequest(c, req)) return;
      HttpResponse r = Answer(req);
      if (!Send(c, req, r)) return;
      // Without this header the connection is kept and the next request is read from it.
      if (Lower(req.Header("Connection")) == "close") return;
    }
  }

  void Accept() {
    accepting.release();
    for (;;) {
      pollfd p{listen_fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (stopping) return;
      if (r <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      // Small writes must leave at once and not be gathered by the kernel, or bytes sent at a set
      // pace could arrive in lumps.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu);
      // Counted before any TLS handshake, so a client that refuses the certificate counts too.
      ++connections;
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test binary
  // The certificate is made afresh for each server, so a client has to be given it through
  // CertificatePem or WriteCertificate to accept it.
  if (options.tls) {
    SelfSignedCertificate cert = MakeSelfSignedCertificate(options.certificate_host);
    impl_->cert_pem = cert.certificate_pem;
    impl_->tls_context = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls_context || !UseCertificate(impl_->tls_context, cert))
      throw std::runtime_error("test server: TLS set-up failed");
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0)
    throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
  // No port was asked for, so the kernel chose one; it has to be known before the acceptor starts
  // and a test asks for the URL.
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
  // Until its thread is in the loop (where it allocates nothing) a fork could copy a lock
  // of the allocator's that it holds: a child forked by a test would hang on it.
  (void)impl_->accepting.try_acquire_for(std::chrono::seconds(10));
}

HttpServer::~HttpServer() {
  // The order matters: the flag first, so that the woken acceptor returns, then its join, after
  // which no worker can be added.
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);  // wakes the acceptor's poll at once
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  // Taken out under the lock but joined without it, since a worker still in Answer needs that lock
  // to finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  // Only now, as the workers make their TLS objects from this context.
  if (impl_->tls_context) SSL_CTX_free(impl_->tls_context);
}

int HttpServer::Port() const { return impl_->port; }

std::string HttpServer::BaseUrl() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

const std::string& HttpServer::CertificatePem() const { return impl_->cert_pem; }

void HttpServer::WriteCertificate(const std::string& file) const {
  std::ofstream(file, std::ios::binary) << impl_->cert_pem;
}

// Entries queue up behind earlier ones: two for the same path with times 1 answer the first and
// the second request in turn.
void HttpServer::Script(std::string method, std::string path, HttpResponse response, int times) {
  std::lock_guard lock(impl_->mu);
  impl_->script.push_back({std::move(method), std::move(path), std::move(response), times});
}

// Fits any method, so a POST is redirected like a GET.
void HttpServer::Redirect(std::string from_path, std::string to_location, int status) {
  Script("*", std::move(from_path), Status(status, "", {{"Location", std::move(to_location)}}));
}

void HttpServer::RedirectLoop(const std::string& path_a, const std::string& path_b) {
  Redirect(path_a, path_b);
  Redirect(path_b, path_a);
}

void HttpServer::SetHandler(HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

// Returns a copy, which stays valid while workers go on recording.
std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t HttpServer::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

void HttpServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// Connections, not requests: a client that reuses one for three requests adds 1 here and 3 to
// RequestCount.
size_t HttpServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace ravlin::testsupport
