#include "net/http_client.h"

#include <curl/curl.h>
#include <gnutls/gnutls.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "net/url.h"
#include "util/ascii.h"
#include "util/memory_file.h"
#include "util/quote.h"

namespace net {

namespace {

constexpr long kMaxRedirects = 10;

std::string_view Trim(std::string_view s) { return util::TrimAscii(s, util::kLineBlanks); }

// "POST" -> "Post": the way the method is named in error texts.
std::string MethodWord(std::string_view method) {
  if (method.empty()) return {};
  return method.front() + util::LowerAscii(std::string(method.substr(1)));
}

// The answers that curl would follow, with somewhere to go.
bool IsRedirect(const ResponseHead& head) {
  const int s = head.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !head.Get("Location").empty();
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// url as curl reads it, its user information dropped: curl would send a
// user and password found there as Basic credentials, in clear over http
// and past the digest authentication. Null when curl cannot read url (the
// transfer then fails with curl's own reason).
CurlUrl WithoutUserInfo(const std::string& url) {
  CurlUrl u(curl_url(), &curl_url_cleanup);
  // The flags curl itself reads a request's URL with.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK) {
    return CurlUrl(nullptr, &curl_url_cleanup);
  }
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) curl_url_set(u.get(), part, nullptr, 0);
  return u;
}

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  BodySink* sink = nullptr;
  std::size_t max_body_bytes = kMaxBodyBytes;
  // A redirect answer is kept from the sink (its body dropped) and noted.
  bool hold_redirects = false;
  bool redirected = false;
  ResponseHead head;
  bool head_delivered = false;
  std::size_t body_bytes = 0;
  bool body_too_large = false;
  std::optional<util::Error> sink_error;

  // The head goes to the sink once, when the final answer's body starts or
  // the transfer ends; heads of redirects and interim answers are replaced
  // before that by the next status line.
  bool DeliverHead() {
    if (head_delivered) return true;
    head_delivered = true;
    if (hold_redirects && IsRedirect(head)) {
      redirected = true;
      return true;
    }
    if (auto st = sink->OnHead(head); !st) {
      sink_error = st.error();
      return false;
    }
    return true;
  }
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->head = ResponseHead{};
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                 : line.find(' ') + 1);
    rest = Trim(rest);
    t->head.status_text = std::string(rest);
    int code = 0;
    for (char c : rest.substr(0, 3)) {
      if (c < '0' || c > '9') break;
      code = code * 10 + (c - '0');
    }
    t->head.status = code;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->head.headers.push_back(
        Header{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return size * n;
}

size_t OnBodyChunk(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->DeliverHead()) return 0;
  t->body_bytes += size * n;
  if (t->body_bytes > t->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  if (t->redirected) return size * n;
  if (auto st = t->sink->OnBody(std::string_view(data, size * n)); !st) {
    t->sink_error = st.error();
    return 0;
  }
  return size * n;
}

struct StringSink : BodySink {
  std::string body;
  util::Status OnBody(std::string_view chunk) override {
    body.append(chunk);
    return {};
  }
};

}  // namespace

std::string_view ResponseHead::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (util::EqualFoldAscii(h.name, name)) return h.value;
  }
  return {};
}

namespace {

// Every transport error names the method and the URL, credentials hidden.
std::unexpected<util::Error> Failure(const Request& req, std::string_view reason) {
  // The URL's path and curl's text may come from the router.
  return util::Fail(MethodWord(req.method) + " \"" + util::OutsideText(RedactUrl(req.url)) +
                    "\": " + util::OutsideText(reason));
}

// Why the server's certificate was not accepted, in GnuTLS's words ("The
// certificate is NOT trusted. The certificate issuer is unknown."): libcurl's
// own text names only the file it verified against. Empty when the
// certificate chain was not the reason (a name that does not match).
std::string VerificationFailure(CURL* h, CURLcode rc) {
  long status = 0;
  if (rc != CURLE_PEER_FAILED_VERIFICATION || curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &status) != CURLE_OK ||
      status == 0) {
    return {};
  }
  gnutls_datum_t text{};
  if (gnutls_certificate_verification_status_print(static_cast<unsigned>(status), GNUTLS_CRT_X509, &text, 0) != 0) {
    return {};
  }
  std::string out = "server certificate verification failed: " + std::string(Trim(reinterpret_cast<char*>(text.data)));
  gnutls_free(text.data);
  return out;
}

// The request's header lines as curl takes them.
Slist HeaderLines(const Request& req) {
  Slist headers;
  auto add = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (l != nullptr) {
      headers.release();
      headers.reset(l);
    }
  };
  for (const auto& hd : req.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // The body is sent at once with its Content-Length; no 100-continue wait.
  add("Expect:");
  return headers;
}

// What one transfer needs beyond the handle, kept alive while it runs.
struct TransferSetup {
  Transfer transfer;
  Slist headers;
  CurlUrl url{nullptr, &curl_url_cleanup};
  char errbuf[CURL_ERROR_SIZE] = {};
};

}  // namespace

// The options with their certificates as a file: libcurl's GnuTLS build
// takes trusted certificates only by file name. Made once per client and
// shared by its copies.
struct HttpClient::Settings {
  HttpClientOptions options;
  util::Expected<util::MemoryFile> ca_file = util::Fail("no certificates given");

  explicit Settings(HttpClientOptions o) : options(std::move(o)) {
    if (!options.ca_pem.empty()) ca_file = util::MemoryFile::Create("zavrik-gateway-ca", options.ca_pem);
  }
};

namespace {

using Settings = HttpClient::Settings;

// Sets everything the client's settings, the pool and the request say on
// h; the error when the settings cannot be used.
util::Status Configure(CURL* h, TransferSetup& setup, const Request& req, const Settings& settings) {
  const HttpClientOptions& options = settings.options;
  setup.url = WithoutUserInfo(req.url);
  if (setup.url) {
    curl_easy_setopt(h, CURLOPT_CURLU, setup.url.get());
  } else {
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  }
  // Nor from a redirect's Location: no authentication of curl's own.
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, setup.errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, setup.transfer.hold_redirects ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  RequestBudget* budget = req.budget;
  const auto limit = [budget](std::chrono::milliseconds own) {
    return static_cast<long>((budget != nullptr ? budget->Limit(own) : own).count());
  };
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit(options.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit(options.request_timeout));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &setup.transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBodyChunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &setup.transfer);
  setup.headers = HeaderLines(req);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, setup.headers.get());
  // A declared length above the bound ends the transfer before the body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
  if (!options.ca_pem.empty()) {
    if (!settings.ca_file) return util::Fail("trusted certificates: " + settings.ca_file.error().message);
    // The given certificates instead of the system's roots: no CA path
    // beside them.
    curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->path().c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return {};
}

// One exchange's answer; with hold_redirects a redirect is not followed
// but returned with where it leads (its body dropped, the sink not told).
struct Hop {
  ResponseHead head;
  std::string redirect_url;  // set when the answer is a held redirect
};

// The outcome of a performed transfer: its error, or the answer's head.
util::Expected<Hop> Outcome(CURL* h, CURLcode rc, TransferSetup& setup, const Request& req, BodySink& sink) {
  Transfer& t = setup.transfer;
  if (t.sink_error) return std::unexpected(*t.sink_error);
  if (t.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Failure(req, "answer body larger than " + SizeText(req.max_body_bytes));
  }
  if (rc != CURLE_OK) {
    // curl's detailed text names the host and port it tried; in a URL with
    // a password those may be pieces of it ("user:12/34@h" is port 12).
    const bool credentials = RedactPassword(req.url) != req.url;
    if (std::string why = VerificationFailure(h, rc); !why.empty()) return Failure(req, why);
    return Failure(req, setup.errbuf[0] != '\0' && !credentials ? std::string(Trim(setup.errbuf))
                                                                : curl_easy_strerror(rc));
  }
  if (!t.DeliverHead()) return std::unexpected(*t.sink_error);
  Hop hop{std::move(t.head), {}};
  if (t.redirected) {
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      hop.redirect_url = location;
    }
    // A Location curl cannot make a URL of is not followed.
    if (hop.redirect_url.empty()) {
      if (auto st = sink.OnHead(hop.head); !st) return std::unexpected(std::move(st.error()));
    }
  }
  return hop;
}

// One exchange in a debug view's record: what it asked and got, never a
// value of a header, the body or the query.
void Trace(RequestTrace& trace, const Request& req, CURL* h, CURLcode rc, const ResponseHead& head) {
  TracedRequest r;
  r.method = req.method;
  r.path = PathOf(req.url);
  for (const Header& hd : req.headers) {
    r.authorization = r.authorization || util::EqualFoldAscii(hd.name, "Authorization");
  }
  curl_off_t micros = 0, bytes = 0;
  if (curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK) r.time = std::chrono::microseconds(micros);
  if (curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &bytes) == CURLE_OK) r.bytes = static_cast<std::uint64_t>(bytes);
  if (rc == CURLE_OK || head.status != 0) {
    r.status = head.status;
    r.challenge = !head.Get("WWW-Authenticate").empty();
  }
  if (rc != CURLE_OK) r.failure = curl_easy_strerror(rc);
  trace.Add(std::move(r));
}

util::Expected<Hop> Exchange(const Settings& settings, const ConnectionPool& pool, const Request& req,
                             BodySink& sink, bool hold_redirects) {
  RequestBudget* budget = req.budget;
  if (budget != nullptr) {
    if (std::optional<util::Error> spent = budget->Spent()) {
      budget->NoteCut();
      return Failure(req, spent->message);
    }
  }
  // The pool's handle for the origin, with the connection it kept there.
  util::Expected<std::string> origin = Origin(req.url);
  const ConnectionPool::Lease lease = pool.Take(origin ? std::move(*origin) : std::string());
  CURL* const h = static_cast<CURL*>(lease.get());
  if (h == nullptr) return Failure(req, "out of memory");
  TransferSetup setup;
  setup.transfer.sink = &sink;
  setup.transfer.max_body_bytes = req.max_body_bytes;
  setup.transfer.hold_redirects = hold_redirects;
  if (util::Status configured = Configure(h, setup, req, settings); !configured) {
    return Failure(req, configured.error().message);
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OPERATION_TIMEDOUT && budget != nullptr) budget->NoteTimeout();
  if (budget != nullptr && budget->trace() != nullptr) Trace(*budget->trace(), req, h, rc, setup.transfer.head);
  return Outcome(h, rc, setup, req, sink);
}

// Follows redirects itself for a request with same_origin_as, and lets curl
// follow them for any other.
util::Expected<ResponseHead> Perform(const Settings& settings, const ConnectionPool& pool,
                                     const Request& req, BodySink& sink) {
  if (req.same_origin_as.empty()) {
    auto hop = Exchange(settings, pool, req, sink, false);
    if (!hop) return std::unexpected(std::move(hop.error()));
    return std::move(hop->head);
  }
  util::Expected<std::string> home = Origin(req.same_origin_as);
  if (!home) return Failure(req, "not sent: " + home.error().message);
  util::Expected<std::string> origin = Origin(req.url);
  if (!origin || *origin != *home) {
    return Failure(req, "not sent: it leads elsewhere than the router at " + *home);
  }
  Request hop_req = req;
  for (long hops = 0;; ++hops) {
    auto hop = Exchange(settings, pool, hop_req, sink, true);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (hop->redirect_url.empty()) return std::move(hop->head);
    origin = Origin(hop->redirect_url);
    if (!origin || *origin != *home) {
      // Not followed: the redirect is the answer.
      if (auto st = sink.OnHead(hop->head); !st) return std::unexpected(std::move(st.error()));
      return std::move(hop->head);
    }
    if (hops == kMaxRedirects) {
      // Appended: GCC 12 warns falsely (-Wrestrict) about "..." + std::to_string() on 32-bit targets.
      std::string message = "Maximum (";
      message += std::to_string(kMaxRedirects);
      message += ") redirects followed";
      return Failure(req, message);
    }
    // As curl goes on: 303, and 301 or 302 after a POST, with a GET.
    const int status = hop->head.status;
    if (status == 303 || ((status == 301 || status == 302) && hop_req.method == "POST")) {
      hop_req.method = "GET";
      hop_req.body.clear();
    }
    hop_req.url = std::move(hop->redirect_url);
  }
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<ConnectionPool> pool)
    : settings_(std::make_shared<const Settings>(std::move(options))),
      pool_(pool ? std::move(pool) : std::make_shared<ConnectionPool>()) {}

const HttpClientOptions& HttpClient::Options() const { return settings_->options; }

util::Expected<Response> HttpClient::Do(const Request& request) const {
  StringSink sink;
  auto head = Perform(*settings_, *pool_, request, sink);
  if (!head) return std::unexpected(head.error());
  Response r;
  static_cast<ResponseHead&>(r) = std::move(*head);
  r.body = std::move(sink.body);
  return r;
}

util::Expected<ResponseHead> HttpClient::Stream(const Request& request, BodySink& sink) const {
  return Perform(*settings_, *pool_, request, sink);
}

}  // namespace net
