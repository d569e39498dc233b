/*
 * Sends HTTP and HTTPS requests through libcurl and turns each outcome into a response or a
 * classified error. A client holds a profile and a libcurl share handle, so its requests reuse
 * connections, name lookups and TLS sessions. send drives one easy handle through a multi handle
 * of its own, polling so that a cancel token, an inactivity time-out and streaming sinks can stop
 * it. libcurl's header and body callbacks fill a per-request Transfer record, from which send
 * afterwards picks the error kind or builds the response. URLs lose their credentials, query and
 * fragment before they appear in errors or logs.
 */
#include "online/http.h"

#include <algorithm>
#include <array>
#include <exception>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include "base/http_status.h"
#include "base/text.h"

namespace korva::online {

namespace {

// curl_global_init must run once before other libcurl use and is not itself thread-safe, so
// call_once runs it a single time however many clients are created.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// Only space, tab, CR and LF are trimmed; other control bytes stay.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Owns one parsed URL. get gives nullopt when libcurl has no such part (no host, for instance),
// and frees libcurl's copy of the text after taking it.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(handle, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  }
};

// The URL of a request, checked: absolute, with a host, http or https.
std::expected<void, HttpError> check_url(const std::string& url) {
  CurlUrl u;
  CURLUcode rc = curl_url_set(u.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(HttpError::builder(curl_url_strerror(rc)));
  std::string scheme = lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return std::unexpected(HttpError::builder("URL scheme is not allowed"));
  if (u.get(CURLUPART_HOST).value_or("").empty()) return std::unexpected(HttpError::builder("empty host"));
  return {};
}

// A header line would let a CR, LF or NUL start a header of its own.
bool usable_header(const HttpHeader& h) {
  // Names refuse every byte up to and including space, DEL and ':'. Values refuse CR, LF and NUL,
  // so a value such as "a\r\nX: y" is rejected. The explicit length 3 is needed for the NUL to be
  // part of the searched set.
  if (h.name.empty()) return false;
  for (char c : h.name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == ':') return false;
  }
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The redirect statuses libcurl follows; the head callback uses them to tell a followed redirect
// from the final answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Unknown values, including 0 when libcurl recorded no version, read as HTTP/1.1.
std::string version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/1.1";
  }
}

// What one transfer has seen so far, filled by libcurl's callbacks.
struct Transfer {
  // A sink given but empty counts as no sink; the body is then kept in body.
  const BodySink* sink = nullptr;
  const HeadSink* head_sink = nullptr;
  bool head_told = false;  // the head sink has heard of the answer
  // When bytes last moved, once connected: the measure of the read time-out.
  std::optional<std::chrono::steady_clock::time_point> last_activity;
  // The upload byte count last seen by the progress callback; only a change in it counts as
  // activity.
  curl_off_t uploaded = 0;
  // Whether libcurl was told to follow redirects, which decides whether a 3xx head is interim.
  bool following = false;
  std::string body;
  // Parsed from the latest status line; reset for each head of a redirect chain or an interim
  // answer.
  long status = 0;
  bool head_complete = false;
  bool has_location = false;
  // Headers of the head being read. They move to headers only when that head proves final, so
  // headers always describe the answer actually returned.
  std::vector<std::pair<std::string, std::string>> pending;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set once a connection exists; failure_kind uses it to tell a connect failure from a request
  // failure.
  bool connected = false;
  // A sink asked to stop; the transfer then ends as cancelled rather than failed.
  bool stopped = false;
  // The most body bytes kept when no sink takes them, and whether the answer
  // went past it.
  std::optional<std::size_t> max_body;
  bool oversized = false;
  // An exception thrown by a sink, kept here because it cannot cross libcurl's C frames; send
  // rethrows it after cleaning up.
  std::exception_ptr sink_failure;
};

void note_activity(Transfer& t) { t.last_activity = std::chrono::steady_clock::now(); }

// libcurl calls this once per header line, status lines included. Returning fewer bytes than given
// aborts the transfer. The status is read as the digits after the first space: "HTTP/1.1 404 Not
// Found" gives 404, and "HTTP/2 200" gives 200.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  note_activity(t);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.pending.clear();
    t.head_complete = false;
    t.head_told = false;
    t.has_location = false;
    auto sp = line.find(' ');
    t.status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t.status = t.status * 10 + (line[i] - '0');
      }
    }
    return line.size();
  }
  std::string_view trimmed = trim_ascii(line);
  // An empty line ends a head.
  if (trimmed.empty()) {
    // The end of a head. Interim answers and redirects about to be followed
    // are not the answer.
    bool interim = t.status < 200 || (t.following && is_redirect(t.status) && t.has_location);
    if (!interim) {
      t.head_complete = true;
      t.headers = std::move(t.pending);
      // The head sink hears each final head at most once.
      if (!t.head_told && t.head_sink != nullptr && *t.head_sink) {
        t.head_told = true;
        try {
          (*t.head_sink)(t.status);
        } catch (...) {
          t.sink_failure = std::current_exception();
          return 0;  // ends the transfer
        }
      }
    }
    t.pending.clear();
    return line.size();
  }
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored lower-case so that HttpResponse::header can match regardless of case; a
    // line without ':' is dropped.
    std::string name = lower(trim_ascii(trimmed.substr(0, colon)));
    if (name == "location") t.has_location = true;
    t.pending.emplace_back(std::move(name), std::string(trim_ascii(trimmed.substr(colon + 1))));
  }
  return line.size();
}

// Without a sink the body is gathered in memory up to max_body. Otherwise each chunk goes to the
// sink, which answers whether to continue. Returning 0 makes libcurl end the transfer with a write
// error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  note_activity(t);
  if (t.sink == nullptr || !*t.sink) {
    // An answer past the bound is dropped as soon as it gets there, never
    // read to its end.
    if (t.max_body && n > *t.max_body - t.body.size()) {
      t.oversized = true;
      return 0;
    }
    t.body.append(data, n);
    return n;
  }
  try {
    bool more = (*t.sink)(std::string_view(data, n));
    // Activity is noted again after the sink returns, so time spent in a slow sink is not counted
    // as server silence.
    note_activity(t);
    if (more) return n;
    t.stopped = true;
  } catch (...) {
    t.sink_failure = std::current_exception();
  }
  return 0;  // ends the transfer
}

// libcurl calls this once the connection is made and before the request goes out; returning
// CURL_PREREQFUNC_OK lets the request proceed.
int on_connected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  note_activity(t);
  return CURL_PREREQFUNC_OK;
}

// Sending counts as activity too, so a slow upload is not taken for a silent server.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  // This is installed only when the profile has a read time-out; libcurl calls it often even when
  // nothing moved.
  auto& t = *static_cast<Transfer*>(user);
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    note_activity(t);
  }
  return 0;
}

// Specific libcurl codes are classified first. Anything else counts as cancelled if a sink stopped
// or a callback aborted, because a sink's stop surfaces as a write error. Failing that, it is Body
// once a final head arrived, Request once connected, and Connect before.
HttpError::Kind failure_kind(CURLcode code, const Transfer& t, bool head) {
  using K = HttpError::Kind;
  switch (code) {
    case CURLE_URL_MALFORMAT: return K::Builder;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return K::Redirect;
    case CURLE_BAD_CONTENT_ENCODING: return K::Decode;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return K::Connect;
    default: break;
  }
  if (t.stopped || code == CURLE_ABORTED_BY_CALLBACK) return K::Cancelled;
  if (head) return K::Body;
  return t.connected ? K::Request : K::Connect;
}

// Frees the header list after the easy handle that points at it.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

}  // namespace

// ---- Requests, errors, responses -------------------------------------------

bool HttpRequest::keyed() const {
  // True if any header is marked sensitive; send then does not follow redirects for the request.
  return std::any_of(headers.begin(), headers.end(), [](const HttpHeader& h) { return h.sensitive; });
}

HttpError::HttpError(Kind kind, bool timeout, std::optional<std::string> url, std::vector<std::string> causes)
    : kind_(kind), timeout_(timeout), url_(std::move(url)), causes_(std::move(causes)) {}

HttpError HttpError::builder(std::string cause) { return {Kind::Builder, false, std::nullopt, {std::move(cause)}}; }
HttpError HttpError::decode() { return {Kind::Decode, false, std::nullopt, {}}; }
HttpError HttpError::oversized(std::optional<std::string> url, std::size_t limit) {
  HttpError error(Kind::Body, false, std::move(url), {fmt::format("the answer is larger than {} bytes", limit)});
  error.oversized_ = true;
  return error;
}

// Connect and Request share one text; the time-out flag and the causes are not part of it.
std::string HttpError::description() const {
  std::string what;
  switch (kind_) {
    case Kind::Builder: what = "builder error"; break;
    case Kind::Connect:
    case Kind::Request: what = "error sending request"; break;
    case Kind::Redirect: what = "error following redirect"; break;
    case Kind::Body: what = "error reading a body from connection"; break;
    case Kind::Decode: what = "error decoding response body"; break;
    case Kind::Cancelled: what = "request cancelled"; break;
  }
  if (url_) what += " for url (" + *url_ + ")";
  return what;
}

// Returns the first header of the final head with that name; stored names are already lower-case.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

// A body error is returned first. The charset comes from Content-Type: "text/plain;
// Charset=\"ISO-8859-1\"" becomes iso-8859-1 once lowered and unquoted. Bodies in UTF-8, or
// without a charset, or whose charset ICU cannot decode (a bogus string), go through
// text::lossy_utf8.
std::expected<std::string, HttpError> HttpResponse::text() const {
  if (body_error) return std::unexpected(*body_error);
  std::string charset;
  if (auto type = header("content-type")) {
    std::string lowered = lower(*type);
    auto at = lowered.find("charset=");
    if (at != std::string::npos) {
      std::string_view v = std::string_view(lowered).substr(at + 8);
      v = v.substr(0, v.find(';'));
      v = trim_ascii(v);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      charset = std::string(v);
    }
  }
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    icu::UnicodeString decoded(body.data(), static_cast<std::int32_t>(body.size()), charset.c_str());
    if (!decoded.isBogus()) {
      std::string out;
      decoded.toUTF8String(out);
      return out;
    }
  }
  return text::lossy_utf8(body);
}

// ---- Cancel -------------------------------------------------------------------

struct HttpCancel::State {
  // Shared by every copy of an HttpCancel, so cancelling any copy reaches each send waiting on it.
  std::mutex mu;
  bool cancelled = false;
  std::vector<CURLM*> active;  // transfers to wake when cancelled
};

HttpCancel::HttpCancel() : state_(std::make_shared<State>()) {}

// curl_multi_wakeup makes a pending curl_multi_poll return at once, so send sees the flag without
// waiting out its poll.
void HttpCancel::cancel() const {
  std::lock_guard lock(state_->mu);
  state_->cancelled = true;
  for (CURLM* m : state_->active) curl_multi_wakeup(m);
}

bool HttpCancel::is_cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

// ---- Client ---------------------------------------------------------------------

struct HttpClient::Impl {
  // One mutex per kind of shared libcurl data, indexed by curl_lock_data. Shared and exclusive
  // access both take the same mutex.
  HttpProfile profile;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpProfile& HttpClient::profile() const { return impl_->profile; }

// libcurl keeps the raw Impl pointer as its lock user data. The Impl stays at one heap address
// because the unique_ptr is moved into the client, never the object itself.
std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(const HttpProfile& profile) {
  curl_global();
  auto impl = std::make_unique<Impl>();
  impl->profile = profile;
  impl->share = curl_share_init();
  if (impl->share == nullptr) return std::unexpected(HttpError::builder("out of memory"));
  // Connections, name lookups and TLS sessions are shared by every request of
  // this client, so a later request reuses an open connection.
  bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(HttpError::builder("the connection pool could not be set up"));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const HttpCancel& cancel,
                                                        const BodySink& sink, const HeadSink& head_sink) const {
  // The URL and every header are checked before any libcurl handle exists, so a bad request costs
  // no connection.
  if (auto checked = check_url(request.url); !checked) return std::unexpected(checked.error());
  for (const HttpHeader& h : request.headers) {
    if (!usable_header(h)) return std::unexpected(HttpError::builder("failed to parse header value"));
  }
  // Only this stripped form of the URL goes into errors.
  std::optional<std::string> shown_url = url_without_secrets(request.url);

  EasyHandle easy;
  CURL* e = easy.handle;
  if (e == nullptr) return std::unexpected(HttpError::builder("out of memory"));
  Transfer t;
  t.sink = &sink;
  t.head_sink = &head_sink;
  // A request carrying a sensitive header is not redirected; a 3xx answer to it comes back as the
  // response.
  t.following = !request.keyed();
  t.max_body = request.max_body_bytes;
  // libcurl writes its detailed error text here; the buffer lives until send has read it.
  char error_text[CURL_ERROR_SIZE] = {};

  const HttpProfile& p = impl_->profile;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.following ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which multithreaded programs need.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.connect_timeout.count()));
  if (request.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(p.tcp_keepalive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(p.tcp_keepalive.count()));
  // Pooled connections idle longer than pool_idle are not reused.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(p.pool_idle.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  // A proxy's answer to the request for a tunnel is not the server's answer:
  // neither the head sink nor the response hears it.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  if (p.read_timeout) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  for (const HttpHeader& h : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a large body.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, easy.headers);
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS; the request's body must stay unchanged until send returns.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  // A multi handle of its own per request, so polling and a cancel's wake-up affect only this
  // transfer.
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(HttpError::builder("out of memory"));
  curl_multi_add_handle(multi, e);
  HttpCancel::State& cs = *cancel.state();
  bool cancelled = false;
  {
    // Checking the flag and registering under one lock means a cancel either is seen here or comes
    // later and wakes the poll.
    std::lock_guard lock(cs.mu);
    cancelled = cs.cancelled;
    if (!cancelled) cs.active.push_back(multi);
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  bool idle = false;  // the read time-out passed
  while (!cancelled && !done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      // Any multi-level failure is recorded as CURLE_OUT_OF_MEMORY and ends the loop.
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    int wait_ms = 1000;
    // The read time-out starts only after the first activity and is measured from the latest. With
    // 30000 ms allowed and 29200 ms quiet, the poll waits at most 800 ms; at 30000 ms or more the
    // transfer ends as idle.
    if (p.read_timeout && t.last_activity) {
      auto quiet_left = *p.read_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - *t.last_activity);
      if (quiet_left <= std::chrono::milliseconds::zero()) {
        idle = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, quiet_left.count()));
    }
    // Wakes early for socket activity, libcurl's own timers, or a cancel.
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    cancelled = cancel.is_cancelled();
  }
  {
    // The multi handle is unregistered before it is freed, so a later cancel never wakes a freed
    // handle.
    std::lock_guard lock(cs.mu);
    std::erase(cs.active, multi);
  }

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // There is a head only if a final head was parsed and libcurl recorded a status.
  bool head = t.head_complete && status > 0;
  curl_multi_remove_handle(multi, e);
  curl_multi_cleanup(multi);
  // The sink's exception escapes only after the multi handle is freed; the easy handle and header
  // list are freed during unwinding.
  if (t.sink_failure) std::rethrow_exception(t.sink_failure);

  // Precedence: an oversized body, then cancellation, then the read time-out, then libcurl's own
  // result.
  std::optional<HttpError> failure;
  if (t.oversized) {
    failure = HttpError::oversized(shown_url, *t.max_body);
  } else if (cancelled) {
    failure = HttpError(HttpError::Kind::Cancelled, false, shown_url, {});
  } else if (idle) {
    failure = HttpError(head ? HttpError::Kind::Body : HttpError::Kind::Request, true, shown_url,
                        {fmt::format("no data received for {} ms", p.read_timeout->count())});
  } else if (result != CURLE_OK) {
    long proxy_code = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &proxy_code);
    // A proxy's refusal of the tunnel (code 300 or above) is the cause. Failing that, libcurl's
    // detailed text, and failing that, the general text for the code.
    std::string cause = proxy_code >= 300        ? proxy_refusal_text(proxy_code)
                        : error_text[0] != '\0' ? std::string(error_text)
                                                : std::string(curl_easy_strerror(result));
    HttpError::Kind kind = failure_kind(result, t, head);
    std::vector<std::string> causes;
    if (kind != HttpError::Kind::Cancelled) causes.push_back(std::move(cause));
    failure = HttpError(kind, result == CURLE_OPERATION_TIMEDOUT, shown_url, std::move(causes));
  }
  // Without a head the failure is the result; even a clean finish with no head reports a closed
  // connection.
  if (!head) {
    return std::unexpected(failure.value_or(HttpError(HttpError::Kind::Request, false, shown_url,
                                                      {"connection closed before message completed"})));
  }

  HttpResponse r;
  r.status = status;
  long version = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
  r.version = version_text(version);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  // After redirects, libcurl's effective URL is the final one; the request URL is used if libcurl
  // has none.
  r.final_url = effective ? std::string(effective) : request.url;
  r.headers = std::move(t.headers);
  if (!t.oversized) r.body = std::move(t.body);
  // With a head, a failure travels in body_error, so status and headers stay readable and text()
  // reports the failure.
  r.body_error = std::move(failure);
  return r;
}

// Creation runs outside the lock, so two first callers may each build a client. The first one
// stored is kept and returned to both; the other is discarded.
std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClientSlot::get() {
  {
    std::lock_guard lock(mu_);
    if (client_) return client_;
  }
  auto built = HttpClient::create(profile_);
  if (!built) return std::unexpected(built.error());
  std::lock_guard lock(mu_);
  if (!client_) client_ = std::move(*built);
  return client_;
}

// ---- URLs in logs and texts ------------------------------------------------------

std::optional<std::string> url_without_secrets(std::string_view url) {
  CurlUrl u;
  std::string text(url);
  if (curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    curl_url_set(u.handle, part, nullptr, 0);
  }
  return u.get(CURLUPART_URL);
}

// An unparseable URL is logged as a fixed placeholder, never as the raw text.
std::string loggable_url(std::string_view url) { return url_without_secrets(url).value_or("<invalid URL>"); }

}  // namespace korva::online
