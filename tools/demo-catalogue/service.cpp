/*
 * Serves one document over TLS on a loopback port and, on a second port, runs a CONNECT proxy
 * whose tunnels all end at the first. One acceptor thread polls both listeners and gives each
 * accepted socket, within the limits, a thread of its own. That thread works through a connection
 * object which owns the socket and turns non-blocking calls into waits with a deadline. An atomic
 * stop flag is looked at in the waits, so destroying the service can join every thread. The
 * connection counts and the thread list share one mutex.
 */
#include "service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "request_head.h"

namespace ravlin::demo_catalogue {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 16384;

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 127 can be.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Waits for events on fd until the deadline; false when it passes or the service stops.
bool WaitFor(int fd, short events, const std::atomic<bool>& stopping, Clock::time_point deadline) {
  for (;;) {
    if (stopping || Clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    // Polls in slices of 100 ms so that a change of the stop flag is seen soon even under a 60 s
    // deadline. The deadline can therefore be overrun by about one slice. A positive result may
    // also mean an error or hang-up on fd; the caller's next read or write finds that out.
    int r = ::poll(&p, 1, 100);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// A TLS call on a non-blocking socket, repeated while the TLS layer waits for the socket;
// its result (> 0 on success) or -1.
int SslCall(SSL* ssl, int fd, const std::function<int()>& call, const std::atomic<bool>& stopping,
            Clock::time_point deadline) {
  for (;;) {
    int r = call();
    if (r > 0) return r;
    int err = SSL_get_error(ssl, r);
    // The direction comes from the TLS layer, not from the call: a read can need the socket
    // writable and a write can need it readable. Any other error, the peer's orderly close
    // included, gives 0 here and ends the call with -1. The retry runs the same closure, so an
    // SSL_write is repeated with the same buffer and length, as OpenSSL expects.
    short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0 || !WaitFor(fd, events, stopping, deadline)) return -1;
  }
}

// One connection, plain or TLS, on a non-blocking socket.
struct Conn {
  // Owned together with ssl: the destructor frees both, so a Conn is handed on by reference and
  // never copied, which would close fd twice.
  int fd = -1;
  SSL* ssl = nullptr;
  // Points into the Impl, which joins the worker threads before its members go away.
  const std::atomic<bool>* stopping = nullptr;
  std::chrono::milliseconds idle{};

  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // Some bytes appended to out; false at end of stream, error, stop or idle time-out.
  bool ReadSome(std::string& out) {
    char buf[kChunk];
    // A fresh deadline for each call: idle limits the wait for the next bytes, not the length of a
    // whole request or tunnel.
    auto deadline = Clock::now() + idle;
    // SSL_read is tried before any poll, because the TLS layer may already hold decrypted bytes
    // that the socket no longer shows as readable.
    if (ssl) {
      int n = SslCall(
          ssl, fd, [&] { return SSL_read(ssl, buf, sizeof buf); }, *stopping, deadline);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
      return true;
    }
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
      if (!WaitFor(fd, POLLIN, *stopping, deadline)) return false;
    }
  }
  bool Write(std::string_view data) {
    // One deadline covers all of data, however many partial writes it takes. Empty data returns
    // true without touching the socket, which the proxy relies on when nothing followed the
    // CONNECT head.
    auto deadline = Clock::now() + idle;
    while (!data.empty()) {
      if (ssl) {
        int n = SslCall(
            ssl, fd, [&] { return SSL_write(ssl, data.data(), static_cast<int>(data.size())); },
            *stopping, deadline);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!WaitFor(fd, POLLOUT, *stopping, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  // After a last answer: the client may still be sending, and closing with unread bytes
  // would reset the connection and lose the answer. Stop writing, then read and drop a
  // bounded amount first.
  void WriteAndClose(std::string_view answer) {
    Write(answer);
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    char buf[kChunk];
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    // Two bounds work together: the byte count stops a client that keeps sending, the 500 ms
    // deadline one that goes quiet. The count is checked before each read, so with 65535 bytes
    // dropped one more read of up to 16384 can follow, 81919 in all. The reads bypass TLS since
    // the content is thrown away.
    for (size_t dropped = 0; dropped < 4 * kChunk;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        dropped += static_cast<size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR) ||
                 !WaitFor(fd, POLLIN, *stopping, deadline)) {
        return;
      }
    }
  }
  // Reads a request head; its status, kIncomplete when the connection ended first.
  ParsedHead ReadHead(std::string& buffer) {
    for (;;) {
      // Parsing comes before reading, so a request already in the buffer behind the previous one
      // is answered without waiting for the socket.
      ParsedHead p = ParseHead(buffer);
      if (p.status != HeadStatus::kIncomplete || !ReadSome(buffer)) return p;
    }
  }
};

// Callers deal with kComplete and kIncomplete first, so the default stands for kBadRequest.
int ErrorStatus(HeadStatus s) {
  switch (s) {
    case HeadStatus::kLineTooLong:
      return 414;
    case HeadStatus::kHeadTooLarge:
      return 431;
    default:
      return 400;
  }
}

// The port in addr stays 0, so the kernel picks a free one and getsockname reads it back. On
// failure the result is -1 and port is unchanged.
int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A connected, non-blocking socket to 127.0.0.1:port, or -1.
int ConnectLocal(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Connects while the socket is still blocking, so the result is known here; with O_NONBLOCK set
  // earlier, connect could return EINPROGRESS instead.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

bool LoadCertificate(SSL_CTX* tls_context, const KeyPair& pair) {
  BIO* cb =
      BIO_new_mem_buf(pair.certificate_pem.data(), static_cast<int>(pair.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  // The context takes its own references, so both objects are freed below on success and failure
  // alike; the free functions accept null. With the certificate in place first, OpenSSL rejects a
  // private key that does not match it.
  bool ok = cert && key && SSL_CTX_use_certificate(tls_context, cert) == 1 &&
            SSL_CTX_use_PrivateKey(tls_context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // The day and month names follow the C library's locale, so the HTTP form depends on the program
  // keeping the default "C" locale. The result has 29 characters, well within buf.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Options, ports and TLS context are set before the acceptor starts and only read afterwards, so
// the threads use them without a lock.
struct Service::Impl {
  Options options;
  KeyPair authority;
  SSL_CTX* tls_context = nullptr;
  int proxy_fd = -1, https_fd = -1;
  int proxy_port = 0, https_port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Worker {
    std::thread thread;
    // Shared with the thread itself, which can then set the flag without knowing its place in the
    // list.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu;  // guards what follows
  std::list<Worker> workers;
  int tunnels = 0, connections = 0;

  ~Impl() {
    // The order matters. The acceptor is joined first, so no worker is added while the list is
    // walked. Workers are joined without holding mu, since each takes it on its way out. The
    // listeners and the TLS context go last, when no thread uses them.
    stopping = true;
    for (int fd : {proxy_fd, https_fd})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes the acceptor's poll
    if (acceptor.joinable()) acceptor.join();
    for (Worker& w : workers) w.thread.join();
    for (int fd : {proxy_fd, https_fd})
      if (fd >= 0) ::close(fd);
    if (tls_context) SSL_CTX_free(tls_context);
  }

  // The answer to one request of the HTTPS server, and whether the connection stays.
  std::pair<std::string, bool> Answer(const RequestHead& head) {
    // A body would stay in the buffer and be parsed as the next request, so one that is announced
    // ends the connection. "Content-Length: 0" passes.
    std::string cl = head.Header("Content-Length");
    if ((!cl.empty() && cl != "0") || !head.Header("Transfer-Encoding").empty())
      return {SimpleResponse(400), false};  // no request here has a body
    if (head.method != "GET" && head.method != "HEAD")
      return {SimpleResponse(405, "Allow: GET, HEAD\r\n"), false};
    // The query is ignored: "/recipes.json?x=1" is compared as "/recipes.json". Without a '?',
    // find gives npos and substr keeps the whole target.
    if (head.target.substr(0, head.target.find('?')) != options.path)
      return {SimpleResponse(404, "Content-Type: text/plain\r\n", "not found\n"), false};
    bool keep = head.version == "HTTP/1.1" && Lower(head.Header("Connection")) != "close";
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nLast-Modified: " +
                      options.last_modified +
                      "\r\nContent-Length: " + std::to_string(options.body.size()) + "\r\n" +
                      (keep ? "" : "Connection: close\r\n") + "\r\n";
    // HEAD gets the same headers, with the Content-Length of the document that GET would send.
    if (head.method == "GET") out += options.body;
    return {std::move(out), keep};
  }

  void ServeHttps(int fd) {
    // From here c closes fd on every return, also when SSL_new gave null.
    Conn c{fd, SSL_new(tls_context), &stopping, options.idle_timeout};
    if (!c.ssl) return;
    SSL_set_fd(c.ssl, fd);
    // One deadline for the whole handshake, not for each of its round trips.
    auto deadline = Clock::now() + options.idle_timeout;
    if (SslCall(
            c.ssl, fd, [&] { return SSL_accept(c.ssl); }, stopping, deadline) <= 0)
      return;
    std::string buffer;
    for (;;) {
      ParsedHead p = c.ReadHead(buffer);
      if (p.status == HeadStatus::kIncomplete) break;
      if (p.status != HeadStatus::kComplete) {
        c.WriteAndClose(SimpleResponse(ErrorStatus(p.status)));
        return;
      }
      // Removes only this head; bytes of a following request stay for the next turn.
      buffer.erase(0, p.consumed);
      auto [response, keep] = Answer(p.head);
      if (!keep) {
        c.WriteAndClose(response);
        return;
      }
      if (!c.Write(response)) break;
    }
    SSL_shutdown(c.ssl);  // one try: a close_notify when the socket takes it
  }

  // The proxy's side: CONNECT to the catalogue's host on port 443, then the tunnel.
  void ServeProxy(int fd) {
    Conn c{fd, nullptr, &stopping, options.idle_timeout};
    std::string buffer;
    ParsedHead p = c.ReadHead(buffer);
    if (p.status == HeadStatus::kIncomplete) return;
    if (p.status != HeadStatus::kComplete)
      return c.WriteAndClose(SimpleResponse(ErrorStatus(p.status)));
    if (p.head.method != "CONNECT")
      return c.WriteAndClose(SimpleResponse(405, "Allow: CONNECT\r\n"));
    // Both sides are lowered, so the host matches in any case, while the port must be written out:
    // the bare host or ":8443" gets 403.
    if (Lower(p.head.target) != Lower(options.host) + ":443") {
      return c.WriteAndClose(SimpleResponse(403, "Content-Type: text/plain\r\n",
                                            "this proxy reaches " + options.host + ":443 only\n"));
    }
    // The target's name is never resolved: an accepted tunnel goes to this service's own HTTPS
    // port.
    int up = ConnectLocal(https_port);
    if (up < 0) return c.WriteAndClose(SimpleResponse(502));
    Conn upstream{up, nullptr, &stopping, options.idle_timeout};
    // A client may send its first tunnel bytes right behind the CONNECT head. They are already in
    // buffer, and Pump reads only from the sockets, so they must be passed on here.
    if (!c.Write("HTTP/1.1 200 Connection established\r\n\r\n") ||
        !upstream.Write(std::string_view(buffer).substr(p.consumed)))
      return;
    Pump(c, upstream);
  }

  // Bytes both ways until either side ends, the tunnel idles or the service stops.
  void Pump(Conn& a, Conn& b) {
    auto last = Clock::now();
    std::string chunk;
    for (;;) {
      if (stopping || Clock::now() - last > options.idle_timeout) return;
      pollfd p[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
      int r = ::poll(p, 2, 100);
      if (r < 0 && errno != EINTR) return;
      for (int i = 0; i < 2 && r > 0; ++i) {
        if (p[i].revents == 0) continue;
        Conn& from = i == 0 ? a : b;
        Conn& to = i == 0 ? b : a;
        chunk.clear();
        // Each turn moves at most one chunk per direction and writes it out before reading more,
        // so a slow receiver holds back the sender instead of filling memory. The end of one side
        // ends both directions.
        if (!from.ReadSome(chunk) || !to.Write(chunk)) return;
        last = Clock::now();
      }
    }
  }

  void Spawn(int fd, bool proxy) {
    std::lock_guard lock(mu);
    for (auto it = workers.begin(); it != workers.end();) {  // reap the finished ones
      // The flag is set under mu, which is held here, so a thread seen as done needs the lock no
      // more and join waits only for its exit. Finished threads stay in the list until the next
      // connection or the destructor.
      if (*it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    int& count = proxy ? tunnels : connections;
    // Check and increment happen under one lock. With max_tunnels at 16, the seventeenth
    // simultaneous proxy connection gets the 503.
    if (count >= (proxy ? options.max_tunnels : options.max_connections)) {
      if (proxy) {  // one try: the socket is new and the answer short
        std::string busy = SimpleResponse(503);
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
      return;
    }
    ++count;
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([this, fd, proxy, done] {
                         if (proxy) {
                           ServeProxy(fd);
                         } else {
                           ServeHttps(fd);
                         }
                         // Waits until Spawn has released mu, so the worker is in the list before
                         // its flag can be set, however short the connection was. The socket is
                         // closed by then, as Conn lived inside the serve call.
                         std::lock_guard l(mu);
                         --(proxy ? tunnels : connections);
                         *done = true;
                       }),
                       done});
  }

  void Accept() {
    while (!stopping) {
      // The order carries meaning: index 0 is the proxy's listener, and that is how Spawn learns
      // which kind of connection it gets.
      pollfd p[2] = {{proxy_fd, POLLIN, 0}, {https_fd, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && !stopping; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Sends small writes at once instead of holding them until earlier data is acknowledged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Spawn(fd, i == 0);
      }
    }
  }
};

base::Result<std::unique_ptr<Service>> Service::Start(Options options) {
  // TLS writes go through write(2): a client that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Created first so that each early return below cleans up through its destructor, which copes
  // with unset descriptors, a null context and a thread not started.
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  auto authority = MakeAuthority("ravlin demo catalogue CA");
  if (!authority) return base::Fail(authority.error());
  impl->authority = *authority;
  auto server = IssueServerCertificate(*authority, {impl->options.host});
  if (!server) return base::Fail(server.error());
  impl->tls_context = SSL_CTX_new(TLS_server_method());
  if (!impl->tls_context || !LoadCertificate(impl->tls_context, *server))
    return base::Fail("demo catalogue: TLS set-up failed");
  impl->proxy_fd = Listen(impl->proxy_port);
  impl->https_fd = Listen(impl->https_port);
  if (impl->proxy_fd < 0 || impl->https_fd < 0)
    return base::Fail(std::string("demo catalogue: cannot listen on 127.0.0.1: ") +
                      std::strerror(errno));
  // The Impl stays at the same heap address when the unique_ptr moves into the Service, so the
  // thread's pointer remains valid. The thread starts last, when everything it reads is set.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs for deletion. It blocks until all
// threads have ended.
Service::~Service() = default;

int Service::ProxyPort() const { return impl_->proxy_port; }
int Service::HttpsPort() const { return impl_->https_port; }
const std::string& Service::AuthorityPem() const { return impl_->authority.certificate_pem; }

}  // namespace ravlin::demo_catalogue
