// The HTTP layer of the online clients: one client per purpose (its pool of
// connections, its time-outs), requests sent whole and answers read whole or
// piece by piece, and a cancel that another thread can fire at any moment.
//
// Safety rules every request follows: only http and https URLs; TLS peers and
// host names are verified; a request that carries a secret header (an API key)
// never follows a redirect, so the key cannot reach another host; header
// values holding a line break or NUL are refused before anything is sent.
// Secret header values are never logged, nor shown in any error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::online {

// The User-Agent of every request of the online clients.
inline constexpr std::string_view kUserAgent = "korva/0.1";
// The bound of an answer the online clients read whole: a transcription, a
// completion or a model list is far smaller, and a server that sends more
// is misbehaving.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// The settings of one client: every request it sends shares them, and its
// connections are kept for reuse.
struct HttpProfile {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds pool_idle{90};      // an idle pooled connection older than this is not reused
  std::chrono::seconds tcp_keepalive{15};  // idle time before the first keep-alive probe, and between probes
  // Once connected, the longest wait for the next bytes of the answer (its
  // head or its body); none waits as long as the request's own limit allows.
  // Passing it is a time-out.
  std::optional<std::chrono::milliseconds> read_timeout;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // an API key or another secret
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent with a POST, as it is
  // Limit of the whole exchange (connecting, sending, reading the answer);
  // none means no limit beyond the connect time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // The most bytes of the answer's body read when no body sink takes them:
  // past it the transfer ends, the body read so far is dropped and the
  // response carries an oversized body error. None: no bound.
  std::optional<std::size_t> max_body_bytes;

  // Whether any header is sensitive; such a request follows no redirect.
  bool keyed() const;
};

// A failure of the HTTP client.
class HttpError {
 public:
  enum class Kind {
    Builder,    // the request could not be built (URL, header value)
    Connect,    // opening the connection (name lookup, TCP, TLS) failed
    Request,    // sending the request or awaiting the answer's head failed
    Redirect,   // too many redirects, or one to a scheme other than http/https
    Body,       // reading the answer's body failed
    Decode,     // the body could not be decoded as the caller expected
    Cancelled,  // cancelled by the caller, or the body's reader stopped it
  };

  static HttpError builder(std::string cause);
  // A body that does not hold what the caller expected. No URL and no cause:
  // a reader's message never reaches an error text.
  static HttpError decode();
  // A body longer than the request's bound of `limit` bytes (kind Body).
  static HttpError oversized(std::optional<std::string> url, std::size_t limit);
  HttpError(Kind kind, bool timeout, std::optional<std::string> url, std::vector<std::string> causes);

  Kind kind() const { return kind_; }
  bool is_timeout() const { return timeout_; }
  bool is_connect() const { return kind_ == Kind::Connect; }
  // The answer's body went past the request's bound.
  bool is_oversized() const { return oversized_; }
  // The URL of the request, without credentials, query or fragment.
  const std::optional<std::string>& url() const { return url_; }
  // The chain of underlying causes, nearest first.
  const std::vector<std::string>& causes() const { return causes_; }
  // The client's own one-line description, such as "error sending request".
  std::string description() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  Kind kind_;
  bool timeout_ = false;
  std::optional<std::string> url_;
  std::vector<std::string> causes_;
  bool oversized_ = false;
};

// The answer to a request, once its head has arrived.
struct HttpResponse {
  long status = 0;
  std::string version;    // "HTTP/1.1"
  std::string final_url;  // after any redirect followed
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in arrival order
  std::string body;       // the bytes read (nothing when a body sink took them)
  // Set when the body could not be read to its end (the connection broke,
  // the time-out passed, the transfer was cancelled).
  std::optional<HttpError> body_error;

  bool success() const { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const;
  // The body as text: decoded by the charset of its Content-Type (UTF-8 when
  // none is given), every ill-formed sequence replaced; or the body's error.
  std::expected<std::string, HttpError> text() const;
};

// Cancels the requests it is given to. A shared handle: copies cancel the same
// requests. Cancelling is idempotent and ends a transfer at once, from any
// thread; a request sent after the cancel fails at once.
class HttpCancel {
 public:
  HttpCancel();
  void cancel() const;
  bool is_cancelled() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Receives the body piece by piece as it arrives, on the sending thread;
// returns false to stop the transfer (the response then carries a Cancelled
// body error).
using BodySink = std::function<bool(std::string_view piece)>;
// Told the status of the answer once its head has arrived, before the first
// piece of its body, on the sending thread.
using HeadSink = std::function<void(long status)>;

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, HttpError> create(const HttpProfile& profile);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpProfile& profile() const;

  // Sends `request` and waits for its answer. Fails when no answer head
  // arrived; a failure while reading the body is the response's body_error.
  // Safe to call from several threads at once.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const HttpCancel& cancel = HttpCancel(),
                                              const BodySink& sink = {}, const HeadSink& head = {}) const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client built on first use and kept: a failed build is reported and tried
// again by the next call. Two first callers may each build one; the first one
// stored is kept and the other dropped.
class HttpClientSlot {
 public:
  explicit HttpClientSlot(HttpProfile profile) : profile_(profile) {}
  std::expected<std::shared_ptr<HttpClient>, HttpError> get();
  const HttpProfile& profile() const { return profile_; }

 private:
  HttpProfile profile_;
  std::mutex mu_;
  std::shared_ptr<HttpClient> client_;
};

// The URL without user name, password, query and fragment (scheme, host, port
// and path stay), or none when the text is not an absolute URL.
std::optional<std::string> url_without_secrets(std::string_view url);
// url_without_secrets, or "<invalid URL>".
std::string loggable_url(std::string_view url);

}  // namespace korva::online
