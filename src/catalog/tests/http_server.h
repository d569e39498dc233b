// A small HTTP/1.1 server on 127.0.0.1 for download tests and benchmarks: it
// honours single byte ranges, records every request it saw (with its body),
// and misbehaves on request (wrong status, wrong Content-Range, short, overlong
// or stalled bodies, slow bodies, redirects, no answer at all). A route may
// instead serve scripted replies, one per request in turn: any status, headers
// and body, sent whole or in chunks (server-sent events), late or held open.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korva::catalog::testing {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;  // as sent, by Content-Length
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body. Sent with Content-Length as one piece, or with `chunked` as one
  // chunk of the chunked transfer coding per piece.
  std::vector<std::string> pieces;
  std::size_t repeat = 1;  // times the pieces are sent over: a long body not held whole
  bool chunked = false;
  std::chrono::milliseconds delay{0};        // before the status line
  std::chrono::milliseconds piece_delay{0};  // before every piece after the first
  bool hold = false;  // after the last piece, keeps the connection open until release()

  // A whole body with its Content-Type.
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(int status, std::string body) { return text(status, std::move(body), "application/json"); }
};

enum class Fault {
  None,               // honour the range: 206 with Content-Range, 416 past the end
  IgnoreRange,        // always 200 with the whole body
  Status,             // `status` with a short text body
  WrongContentRange,  // 206 whose Content-Range starts at `value`
  NoContentRange,     // 206 without Content-Range
  ShortBody,          // states the full length, sends `value` bytes fewer, closes
  Overlong,           // no length stated; sends the body and `value` bytes more, closes
  NoLength,           // no length stated; sends the body, closes
  AdvertiseLength,    // states `value` as the length, sends nothing, closes
  StallAfter,         // sends `value` body bytes, then nothing until release()
  Slow,               // sends `piece` bytes every `delay`
  Redirect,           // 302 to `location`
  NoAnswer,           // reads the request and answers nothing until release()
};

struct Route {
  std::shared_ptr<const std::string> body;  // the resource, unless `file` is set
  std::filesystem::path file;               // served with sendfile
  Fault fault = Fault::None;
  int status = 200;
  std::uint64_t value = 0;
  std::size_t piece = 0;
  std::chrono::milliseconds delay{0};
  std::string location;
  // When not empty, the route answers with these instead: the n-th request
  // gets the n-th reply, and the last one answers every later request.
  std::vector<Reply> replies;
};

// For its life, sends libcurl's https transfers through the proxy at `proxy`
// ("http://127.0.0.1:port"), as a person's https_proxy does, with no address
// exempt from it; the proxy variables as they were come back at the end. A
// server of this kind stands in for the proxy: the request for a tunnel to
// host:port reaches the route named "host:port".
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  void route(const std::string& path, Route route);

  std::vector<Request> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Body bytes sent over all connections so far.
  std::uint64_t body_bytes_sent() const { return sent_.load(); }
  bool wait_for_body_bytes(std::uint64_t count, std::chrono::milliseconds limit) const;
  // Ends every stall and unanswered request.
  void release();

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_released();
  // Waits for `d`; false when the server stops first.
  bool pause(std::chrono::milliseconds d);
  void serve_reply(int fd, const Reply& reply);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::size_t> served_;  // scripted replies given per route
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  bool released_ = false;
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace korva::catalog::testing
