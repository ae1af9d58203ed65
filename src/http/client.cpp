/*
 * Sends HTTP requests through one libcurl handle, follows redirects and retries failed attempts
 * itself, and words the failures. Do runs the retry loop; each turn calls Attempt, which walks a
 * chain of redirects and calls Perform once per URL. During a transfer curl calls OnHeader and
 * OnBody, which fill the Exchange that Perform returns; Attempt turns it into an Outcome, and
 * CheckRetry and Backoff decide what follows. The constructor sets the options that stay on the
 * handle, Perform those that change with each request. The handle is shared by all requests of a
 * client, so one client must not serve two threads at once.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/error.h"
#include "base/format.h"
#include "base/utf8.h"
#include "http/curl_handles.h"
#include "http/policy.h"

namespace ravlin::http {
namespace {

// Standard phrases for HTTP/2 answers, which carry none.
std::string_view StatusText(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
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
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // For a code not listed, OnHeader leaves the status line as the bare number.
    default:
      return "";
  }
}

// Clients may be constructed on several threads; call_once lets one thread set up curl while the
// others wait, so the setup is complete before any of them creates a handle.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one exchange (no redirects followed) gave.
struct Exchange {
  CURLcode code = CURLE_OK;
  std::string error_text;  // curl's words for code
  Response response;
  bool headers_done = false;  // the final header block has ended
  std::string host, port;     // of the URL, for the messages
  // Copied from the options by Perform before the transfer; OnBody keeps the body's size at or
  // below it.
  std::size_t max_body = 0;
  // Curl reports a transfer ended by OnBody as a mere write error; this flag keeps the real reason
  // for Attempt.
  bool body_too_large = false;
};

// Asked about once a second and on every piece moved: a stop aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // The token is the one in the client's Impl. A nonzero result makes curl_easy_perform return
  // with an error, so a stop takes the path of a failed transfer.
  const auto* stop = static_cast<const std::stop_token*>(user);
  return stop->stop_requested() ? 1 : 0;
}

// curl hands over the body unpacked, so the limit holds whatever the compression.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // The stored size never exceeds max_body, so the subtraction cannot wrap, while adding the sizes
  // could overflow. With a limit of 10 and 8 bytes stored, a piece of 2 fits and a piece of 3 ends
  // the transfer with none of it kept.
  if (n * size > ex->max_body - ex->response.body.size()) {
    ex->body_too_large = true;
    return 0;  // ends the transfer
  }
  ex->response.body.append(data, size * n);
  return size * n;
}

// Curl calls this once per header line, the status line and the closing empty line included. Each
// status line starts the record afresh, so what remains at the end is the last block received.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response& r = ex->response;
  if (line.starts_with("HTTP/")) {  // a new header block: 1xx answers come first
    r.headers.clear();
    ex->headers_done = false;
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found": the first three characters give the status,
    // and the reason starts at offset 4. An HTTP/2 line ends after the number, so its reason comes
    // from StatusText. Without digits the status is 0.
    r.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : "";
    while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
    if (reason.empty()) reason = StatusText(r.status);
    r.status_line = std::to_string(r.status) + (reason.empty() ? "" : " ") + std::string(reason);
  } else if (line.empty()) {
    // The end of a 1xx block does not count, because the real answer is still to come. Attempt
    // relies on this to tell a broken body from an answer that never arrived.
    if (r.status >= 200) ex->headers_done = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    // Blanks around a value are not part of it (a date or a number must parse).
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names are stored in lower case, so lookups must use lower case too. A repeated header adds a
    // value and replaces none; a line without a colon is dropped.
    r.headers[base::AsciiLowerCase(line.substr(0, colon))].emplace_back(value);
  }
  // Any other count would make curl abort the transfer, so ignored lines are reported as taken
  // too.
  return size * n;
}

// An attempt's outcome as the retry loop sees it.
struct Outcome {
  // Also kNone when an answer's body broke off: the headers arrived, so the retry decision goes by
  // the status, and the failure travels in the response's body_error.
  TransportFailure failure = TransportFailure::kNone;
  std::optional<base::Error> error;  // set with every failure
  Response response;
};

}  // namespace

// Gives the first value where a header was repeated. An absent header and an empty one both give
// an empty string.
std::string Response::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() || it->second.empty() ? "" : it->second.front();
}

struct HTTPRetryClient::Impl {
  // The client's own copy. The progress callback holds the address of its stop token, so this
  // object must stay in place while the handle is in use.
  Options options;
  // Kept for the life of the client, so attempts, redirects and later calls can reuse its open
  // connections.
  CurlEasy easy;
  // Curl keeps only the pointer to this list, so it must live as long as transfers use it.
  CurlList header_list;
  CustomLeveledLogger logger;

  // One request to one URL; redirects are the caller's.
  Exchange Perform(std::string_view method, const std::string& url, std::string& proxy_used) {
    Exchange ex;
    ex.max_body = options.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = "";
    CURL* curl = easy.get();
    CurlUrl parts = ParseUrl(url);
    ex.host = UrlPart(parts.get(), CURLUPART_HOST);
    // A URL without a port gets its scheme's default, such as 443 for https, so the proxy choice
    // and the messages have a number to work with.
    ex.port = UrlPart(parts.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    proxy_used =
        ProxyFor(options.proxies, UrlPart(parts.get(), CURLUPART_SCHEME), ex.host, ex.port);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_used.c_str());  // "" turns curl's own lookup off
    // The handle remembers options between transfers, so both cases are written out: a GET after a
    // HEAD has to switch the body back on.
    curl_easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    // Go asks for gzip (and unpacks it) on every request but HEAD.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, method == "HEAD" ? nullptr : "gzip");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // These pointers lead to this call's local Exchange and go stale when it returns, so they are
    // set anew before every transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    ex.code = curl_easy_perform(curl);
    // Curl does not fill the buffer for every failure; the general text for the code then stands
    // in.
    if (ex.code != CURLE_OK) ex.error_text = errbuf[0] ? errbuf : curl_easy_strerror(ex.code);
    // The buffer is on this call's stack, and later work on the handle must not write to it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return ex;
  }

  // The words of a failed request, shaped as Go's client prints them: `Get "URL": cause`.
  base::Error TransportError(std::string_view method, const std::string& url, const Exchange& ex,
                             const std::string& proxy) {
    // Curl's own words are the default. A refused direct connection becomes "dial tcp host:port:
    // connect: " and the system's reason; with a proxy in use the URL's host is not where the
    // connection failed, so curl's text stays.
    std::string cause = ex.error_text;
    long os_errno = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno);
    // curl keeps no address after a failed connect: name the URL's host and port.
    if (ex.code == CURLE_COULDNT_CONNECT && os_errno != 0 && proxy.empty()) {
      cause = fmt::format("dial tcp {}:{}: connect: {}", ex.host, ex.port,
                          base::ErrnoText(static_cast<int>(os_errno)));
    }
    const auto kind =
        ex.code == CURLE_OPERATION_TIMEDOUT ? base::ErrorKind::kTimeout : base::ErrorKind::kOther;
    return base::Error{
        fmt::format("{} {}: {}", OperationWord(method), base::QuoteText(RedactURL(url)), cause), 0,
        kind};
  }

  // One attempt: the request and the redirects it leads to.
  Outcome Attempt(std::string_view method, const std::string& start_url) {
    std::string url = start_url;
    for (int redirects = 0;; ++redirects) {
      // Checked on every turn, so a redirect to another scheme is refused as the first URL would
      // be. Without a colon the whole URL lands in scheme, which then matches neither name.
      std::string scheme = base::AsciiLowerCase(url.substr(0, url.find(':')));
      if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
        std::string what = url.find(':') == std::string::npos ? "" : scheme;
        return {
            TransportFailure::kUnsupportedScheme,
            base::Error{fmt::format("{} {}: unsupported protocol scheme {}", OperationWord(method),
                                    base::QuoteText(RedactURL(url)), base::QuoteText(what))},
            {}};
      }
      std::string proxy;
      Exchange ex = Perform(method, url, proxy);
      // Comes before the test of the curl code: a body over the limit also ends with a curl error
      // and would otherwise be reported as an ordinary transport failure.
      if (ex.body_too_large) {
        return {TransportFailure::kBodyTooLarge,
                base::Error{fmt::format("{} {}: response body larger than {}",
                                        OperationWord(method), base::QuoteText(RedactURL(url)),
                                        base::ByteSize(options.max_body_bytes))},
                {}};
      }
      if (ex.code != CURLE_OK) {
        if (ex.headers_done && method != "HEAD") {  // the answer came; its body broke off
          ex.response.body_error = TransportError(method, url, ex, proxy);
          return {TransportFailure::kNone, std::nullopt, std::move(ex.response)};
        }
        // A certificate that fails verification has a kind of its own, so CheckRetry can treat it
        // apart from other transport failures.
        TransportFailure kind = ex.code == CURLE_PEER_FAILED_VERIFICATION
                                    ? TransportFailure::kUntrustedCertificate
                                    : TransportFailure::kOther;
        return {kind, TransportError(method, url, ex, proxy), {}};
      }
      long code = ex.response.status;
      bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      std::string location = ex.response.Header("location");
      // A redirect status without a Location leads nowhere and is returned as the final answer,
      // like any other status.
      if (!redirect || location.empty())
        return {TransportFailure::kNone, std::nullopt, std::move(ex.response)};
      CurlUrl next = ParseUrl(url);  // the Location resolved against the URL
      bool ok = next && curl_url_set(next.get(), CURLUPART_URL, location.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
      std::string resolved = ok ? UrlPart(next.get(), CURLUPART_URL) : "";
      ok = ok && !resolved.empty();
      if (!ok) {
        return {TransportFailure::kOther,
                base::Error{fmt::format("{} {}: failed to parse Location header {}",
                                        OperationWord(method), base::QuoteText(RedactURL(url)),
                                        base::QuoteText(location))},
                {}};
      }
      std::string next_scheme = base::AsciiLowerCase(resolved.substr(0, resolved.find(':')));
      // Compared hop by hop: http to https is followed, but a later step back to http is refused,
      // even if the chain began with http.
      if (scheme == "https" && next_scheme == "http") {  // no clear text once encrypted
        return {TransportFailure::kInsecureRedirect,
                base::Error{fmt::format("{} {}: redirect to {} refused: not https",
                                        OperationWord(method), base::QuoteText(RedactURL(url)),
                                        base::QuoteText(RedactURL(resolved)))},
                {}};
      }
      url = resolved;
      // The count includes the redirect just received. Were the limit 10, ten requests would go
      // out and the tenth redirect would not be followed.
      if (redirects + 1 >= kMaxRedirects) {  // Go names the Location as the server sent it
        return {TransportFailure::kTooManyRedirects,
                base::Error{fmt::format("{} {}: stopped after {} redirects", OperationWord(method),
                                        base::QuoteText(RedactURL(location)), kMaxRedirects)},
                {}};
      }
    }
  }
};

HTTPRetryClient::HTTPRetryClient(const Options& options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  // Stored before the end of the constructor gives curl the address of the stop token inside this
  // copy; the caller's options may be gone by the time of a request.
  impl_->options = options;
  impl_->easy.reset(curl_easy_init());
  CURL* c = impl_->easy.get();
  // Keeps curl from using signals for its time-outs, which is needed in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by Attempt, like Go's client
  // Offers HTTP/2 on https connections only; plain http stays at HTTP/1.1.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // curl has no TLS-only limit; its connect time-out covers TCP, a proxy's CONNECT and
  // TLS together.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  // A kept connection idle for more than 90 seconds is not reused, and at most 100 are kept.
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name, in addition to the check of its
  // chain above.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trust locations replace curl's defaults one by one, as SSL_CERT_FILE and SSL_CERT_DIR
  // replace OpenSSL's.
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.ca_dir.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, options.ca_dir.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");  // ProxyFor has decided already
  // Otherwise a proxy's answer to CONNECT would reach OnHeader and be recorded as if it were a
  // block of the server's.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A peer that stalls or trickles fails the attempt like one that cannot be reached, and
  // no attempt outlives its deadline.
  if (options.stall_timeout.count() > 0) {
    // The attempt fails when the speed stays below this many bytes a second for the whole stall
    // time; a short pause does not end it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.attempt_timeout.count()));
  // No headers of our own: drop the Accept line that curl adds by default.
  impl_->header_list.reset(curl_slist_append(nullptr, "Accept:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, impl_->header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  // A token that can never be triggered needs no progress calls, so they stay off.
  if (impl_->options.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &impl_->options.stop);
  }
}

// Defined here, where Impl is complete, as the unique pointer needs. A move hands over the Impl
// without relocating it, so the addresses curl holds stay valid; the client moved from has none
// and may only be destroyed or assigned to.
HTTPRetryClient::~HTTPRetryClient() = default;
HTTPRetryClient::HTTPRetryClient(HTTPRetryClient&&) noexcept = default;
HTTPRetryClient& HTTPRetryClient::operator=(HTTPRetryClient&&) noexcept = default;

base::Result<Response> HTTPRetryClient::Do(std::string_view method, const std::string& url) {
  Impl& im = *impl_;
  std::string shown = RedactURL(url);
  im.logger.Printf("[DEBUG] {} {}", method, shown);
  Outcome outcome;
  RetryVerdict verdict;
  int attempt = 0;
  const std::stop_token& stop = im.options.stop;
  for (int i = 0;; ++i) {
    ++attempt;
    outcome = im.Attempt(method, url);
    // Judged from both sides: the failure kind if there was no answer, the status if there was
    // one.
    verdict = CheckRetry(outcome.failure, outcome.response.status, outcome.response.status_line);
    if (outcome.error)
      im.logger.Printf("[ERR] {} {} request failed: {}", method, shown, outcome.error->Text());
    if (!verdict.retry) break;
    // Attempts left after this one. Were kMaxAttempts 5, i = 0 would leave 4 and i = 4 would leave
    // 0, which ends the loop without a wait.
    int remain = kMaxAttempts - 1 - i;
    if (remain <= 0) break;
    std::chrono::seconds wait =
        Backoff(i, outcome.response.status, outcome.response.Header("retry-after"));
    std::string desc = fmt::format("{} {}", method, shown);
    if (!outcome.error) desc += fmt::format(" (status: {})", outcome.response.status);
    // Asked before the log line, so no retry is announced after a stop.
    if (stop.stop_requested()) break;
    im.logger.Printf("[DEBUG] {}: retrying in {} ({} left)", desc, base::DurationText(wait),
                     remain);
    if (!im.options.sleep(wait, stop) || stop.stop_requested()) break;
  }
  // An answer counts as success only if the verdict wanted no retry. One that was still to be
  // retried when the attempts ran out or a stop came falls through and becomes an error.
  if (!outcome.error && !verdict.cause && !verdict.retry) return std::move(outcome.response);
  // The verdict's explanation goes first, then the last failure's text. Both can be missing, as
  // when a status was retried to the end, and the message then closes without a colon.
  std::string cause = verdict.cause ? *verdict.cause : outcome.error ? outcome.error->Text() : "";
  // The kind of the last failure goes with its words (a time-out stays one).
  const auto kind = outcome.error ? outcome.error->kind : base::ErrorKind::kOther;
  if (cause.empty()) {
    return base::Fail(kind,
                      fmt::format("{} {} giving up after {} attempt(s)", method, shown, attempt));
  }
  return base::Fail(
      kind, fmt::format("{} {} giving up after {} attempt(s): {}", method, shown, attempt, cause));
}

// Returns true if the full time passed, false if a stop came first. The predicate is constantly
// false and nobody notifies, so only the clock or the token ends the wait; a stop requested
// beforehand ends it at once.
bool WaitFor(std::chrono::seconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

Options OptionsFromEnvironment(const base::EnvLookup& env) {
  Options options;
  options.proxies = ProxyEnvironmentFrom(env);
  // An empty path makes the constructor leave curl's default trust location in place.
  options.ca_file = env("SSL_CERT_FILE");
  options.ca_dir = env("SSL_CERT_DIR");
  return options;
}

HTTPRetryClient NewHTTPRetryClient(const Options& options) { return HTTPRetryClient(options); }

// Builds a client for this one request, so no connection is carried over; for several requests a
// kept client is cheaper.
base::Result<Response> Do(const Options& options, std::string_view method, const std::string& url) {
  return NewHTTPRetryClient(options).Do(method, url);
}

base::Status ReadJSON(const Options& options, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode) {
  HTTPRetryClient client(options);
  return ReadJSON(client, url, decode);
}

base::Status ReadJSON(HTTPRetryClient& client, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode) {
  // Any failure of Do arrives as an unsuccessful result, so decode runs only once there is an
  // answer.
  return DecodeJSONAnswer(client.Do("GET", url), decode);
}

// Checks run from the outside in: no answer, then a body that broke off, then decode, whose status
// is returned unchanged. A partial body thus never reaches decode. The HTTP status is not looked
// at here; decode receives the body alone.
base::Status DecodeJSONAnswer(const base::Result<Response>& answer,
                              const std::function<base::Status(std::string_view body)>& decode) {
  if (!answer) return base::Fail(answer.error());
  if (answer->body_error) return base::Fail(*answer->body_error);
  return decode(answer->body);
}

}  // namespace ravlin::http
