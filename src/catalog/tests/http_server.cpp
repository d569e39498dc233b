/*
 * Runs a loopback HTTP/1.1 test server. The constructor binds a free port and starts an acceptor
 * thread, which starts one thread per connection running serve. serve reads the head and any
 * Content-Length body, records the request under mu_ and wakes waiters, then answers from the
 * route for the target: a scripted reply in turn, a 404, or the route's body or file with range
 * handling and the configured fault. Stalls and held replies wait on cv_ until release() sets
 * released_ or the destructor sets stop_. sent_ counts body bytes over all connections, and
 * ProxyEnvironment swaps the process's proxy variables for its lifetime.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace korva::catalog::testing {

namespace {

// Lower-cases ASCII only; header names are stored this way, so header lookups ignore case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Only body writes pass a counter, so sent_ never includes heads.
bool send_all(int fd, const char* data, std::size_t n, std::atomic<std::uint64_t>* counter) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    if (counter) *counter += static_cast<std::uint64_t>(w);
  }
  return true;
}

// Reads until the end of the request head; false when the peer went away.
// What arrived after the head (the start of a body) stays in `head`.
bool read_head(int fd, std::string& head, const std::atomic<bool>& stop) {
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Polls in 50 ms slices so the stop flag is seen at least that often even when the peer sends
    // nothing.
    int r = ::poll(&p, 1, 50);
    if (stop) return false;
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
    // Gives up once 64 KiB arrive with no blank line, which bounds memory for a head that never
    // ends.
    if (head.size() > 65536 && head.find("\r\n\r\n") == std::string::npos) return false;
  }
  return true;
}

// Reads the rest of a body of `length` bytes into `body`; false when the peer
// went away first.
bool read_body(int fd, std::string& body, std::size_t length, const std::atomic<bool>& stop) {
  std::vector<char> buf(1 << 16);
  while (body.size() < length) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (stop) return false;
    if (r <= 0) continue;
    // Asks for no more than the bytes still missing, so nothing past the stated length is
    // consumed.
    ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), length - body.size()), 0);
    if (n <= 0) return false;
    body.append(buf.data(), static_cast<std::size_t>(n));
  }
  return true;
}

// Splits the request line at its first two spaces: "GET /m.bin HTTP/1.1" gives method GET and
// target /m.bin. Header lines without a colon are skipped, and the loop ends at the empty line.
Request parse_head(std::string_view head) {
  Request req;
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    pos = end + 2;
  }
  return req;
}

// "bytes=N-" or "bytes=N-M".
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view v) {
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  // A suffix range such as "bytes=-5" has its dash first and yields nullopt. "bytes=100-199" gives
  // (100, 199) and "bytes=100-" gives (100, none).
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::uint64_t start = std::stoull(std::string(v.substr(0, dash)));
  std::string_view rest = v.substr(dash + 1);
  if (rest.empty()) return std::pair{start, std::optional<std::uint64_t>{}};
  return std::pair{start, std::optional<std::uint64_t>{std::stoull(std::string(rest))}};
}

}  // namespace

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  // Every status other than 200 gets the reason phrase "Scripted".
  r.reason = status == 200 ? "OK" : "Scripted";
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.pieces.push_back(std::move(body));
  return r;
}

std::optional<std::string> Request::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back below with getsockname, so several
  // servers can run at once without clashing.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, so port_ and listen_fd_ are set before any connection is handled.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters. stop_ and release() wake every paused or held connection, and the acceptor leaves
// its 20 ms poll loop. It is joined first so no thread can be added after the swap. The connection
// threads are then swapped out under the lock and joined without it, because serve takes mu_.
HttpServer::~HttpServer() {
  stop_ = true;
  release();
  acceptor_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  ::close(listen_fd_);
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy) {
  // Clears every listed variable, no_proxy included, so no host bypasses the proxy, then sets only
  // https_proxy. Each saved value is an optional, so unset and empty stay distinct.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void HttpServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(route);
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// cv_ is notified after each recorded request, so this returns once count requests have been seen,
// or false when the limit passes.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool HttpServer::wait_for_body_bytes(std::uint64_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every millisecond because sent_ changes are not signalled on cv_.
  while (sent_.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool HttpServer::pause(std::chrono::milliseconds d) {
  // A zero or negative delay returns at once. Otherwise it waits on cv_, so the destructor's
  // notify cuts the delay short.
  if (d.count() <= 0) return !stop_.load();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [&] { return stop_.load(); });
  return !stop_.load();
}

// Returns true only for release(). released_ is never reset, so every later stall also returns at
// once.
bool HttpServer::wait_released() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return released_ || stop_.load(); });
  return !stop_.load();
}

void HttpServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Each connection thread closes its own socket after serve; the threads stay in connections_
    // until the destructor joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void HttpServer::serve_reply(int fd, const Reply& reply) {
  if (!pause(reply.delay)) return;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reply.reason);
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    std::size_t length = 0;
    for (const std::string& p : reply.pieces) length += p.size();
    // Pieces are sent repeat times over: with pieces "ab" and "c" and repeat 3, Content-Length is
    // 9.
    head += fmt::format("Content-Length: {}\r\n", length * reply.repeat);
  }
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head.data(), head.size(), nullptr)) return;
  // The index wraps around the pieces, so {a,b} with repeat 3 sends a,b,a,b,a,b.
  for (std::size_t i = 0; i < reply.pieces.size() * reply.repeat; ++i) {
    if (i > 0 && !pause(reply.piece_delay)) return;
    const std::string& piece = reply.pieces[i % reply.pieces.size()];
    if (piece.empty()) continue;  // an empty chunk would end the body
    // The chunk size is in hex: a 26-byte piece is sent as "1a\r\n", the piece, then "\r\n".
    std::string out = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
    if (!send_all(fd, out.data(), out.size(), &sent_)) return;
  }
  // A held reply never sends the closing zero-size chunk, so the client sees a body still open
  // until release().
  if (reply.hold) {
    wait_released();
    return;
  }
  if (reply.chunked) send_all(fd, "0\r\n\r\n", 5, nullptr);
}

void HttpServer::serve(int fd) {
  std::string head;
  if (!read_head(fd, head, stop_)) return;
  // read_head succeeded, so the terminator exists. Anything read past it is the start of the body.
  std::size_t head_end = head.find("\r\n\r\n") + 4;
  Request req = parse_head(std::string_view(head).substr(0, head_end));
  req.body = head.substr(head_end);
  if (auto length = req.header("content-length")) {
    std::size_t n = std::stoull(*length);
    // Answers 100 Continue so a client that waits for it goes on to send the body.
    if (req.header("expect") == std::optional<std::string>("100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      send_all(fd, kContinue.data(), kContinue.size(), nullptr);
    }
    if (!read_body(fd, req.body, n, stop_)) return;
  }
  Route route;
  bool found = false;
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    auto it = routes_.find(req.target);
    if (it != routes_.end()) {
      route = it->second;
      found = true;
      if (!route.replies.empty()) {
        // A counter per target: the first request gets replies[0], and once n passes the end the
        // last reply is repeated.
        std::size_t& n = served_[req.target];
        scripted = route.replies[std::min(n, route.replies.size() - 1)];
        ++n;
      }
    }
  }
  cv_.notify_all();
  // Scripted replies skip the fault and range handling below.
  if (scripted) return serve_reply(fd, *scripted);

  // Every canned answer carries the same two-byte body "no".
  auto respond_text = [&](int status, std::string_view reason, std::string_view extra = {}) {
    std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 2\r\n{}Connection: close\r\n\r\nno",
                                   status, reason, extra);
    send_all(fd, text.data(), text.size(), nullptr);
  };
  if (!found) return respond_text(404, "Not Found");

  int file_fd = -1;
  std::uint64_t size = 0;
  if (!route.file.empty()) {
    file_fd = ::open(route.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_fd < 0) return respond_text(500, "Internal Server Error");
    struct stat st {};
    ::fstat(file_fd, &st);
    size = static_cast<std::uint64_t>(st.st_size);
  } else if (route.body) {
    size = route.body->size();
  }
  // Closes the file on every return below.
  struct CloseFile {
    int fd;
    ~CloseFile() {
      if (fd >= 0) ::close(fd);
    }
  } close_file{file_fd};

  // Sends body bytes [from, to) of the resource.
  auto send_body = [&](std::uint64_t from, std::uint64_t to) -> bool {
    if (file_fd >= 0) {
      off_t off = static_cast<off_t>(from);
      while (static_cast<std::uint64_t>(off) < to && !stop_) {
        // sendfile advances off itself. Sending at most 1 MiB per call lets stop_ be checked
        // between calls.
        ssize_t n = ::sendfile(fd, file_fd, &off, std::min<std::uint64_t>(to - static_cast<std::uint64_t>(off), 1 << 20));
        if (n <= 0) return false;
        sent_ += static_cast<std::uint64_t>(n);
      }
      return true;
    }
    return send_all(fd, route.body->data() + from, to - from, &sent_);
  };

  switch (route.fault) {
    case Fault::Status: return respond_text(route.status, "Whatever");
    case Fault::Redirect:
      return respond_text(302, "Found", fmt::format("Location: {}\r\n", route.location));
    case Fault::NoAnswer: wait_released(); return;
    default: break;
  }

  // With size 1000: "bytes=100-" serves [100,1000) with Content-Range bytes 100-999/1000 and
  // Content-Length 900. "bytes=900-2000" has its end clamped to 1000, and "bytes=1000-" gets a
  // 416.
  std::uint64_t start = 0, end = size;  // [start, end)
  bool partial = false;
  auto range = req.header("range");
  if (range && route.fault != Fault::IgnoreRange) {
    auto r = parse_range(*range);
    if (r) {
      if (r->first >= size) {
        return respond_text(416, "Range Not Satisfiable",
                            fmt::format("Content-Range: bytes */{}\r\n", size));
      }
      start = r->first;
      if (r->second) end = std::min(size, *r->second + 1);
      partial = true;
    }
  }

  std::string status = partial ? "206 Partial Content" : "200 OK";
  std::string headers;
  if (partial && route.fault != Fault::NoContentRange) {
    // WrongContentRange shows route.value as the start but keeps the real end and total.
    std::uint64_t shown = route.fault == Fault::WrongContentRange ? route.value : start;
    headers += fmt::format("Content-Range: bytes {}-{}/{}\r\n", shown, end - 1, size);
  }
  switch (route.fault) {
    case Fault::Overlong:
    case Fault::NoLength: break;
    case Fault::AdvertiseLength: headers += fmt::format("Content-Length: {}\r\n", route.value); break;
    default: headers += fmt::format("Content-Length: {}\r\n", end - start); break;
  }
  std::string head_out = fmt::format("HTTP/1.1 {}\r\n{}Connection: close\r\n\r\n", status, headers);
  if (!send_all(fd, head_out.data(), head_out.size(), nullptr)) return;

  switch (route.fault) {
    case Fault::AdvertiseLength: return;
    // With a 1000-byte range and value 10, the headers state 1000 but 990 bytes are sent. value is
    // capped at the range length, so the end never falls below the start.
    case Fault::ShortBody: send_body(start, end - std::min(route.value, end - start)); return;
    case Fault::Overlong: {
      send_body(start, end);
      std::string extra(route.value, 'x');
      send_all(fd, extra.data(), extra.size(), &sent_);
      return;
    }
    case Fault::StallAfter:
      send_body(start, std::min(end, start + route.value));
      wait_released();
      return;
    case Fault::Slow:
      // Sends the range in route.piece-byte steps and sleeps route.delay after each step, checking
      // stop_ between them.
      for (std::uint64_t at = start; at < end && !stop_; at += route.piece) {
        if (!send_body(at, std::min(end, at + route.piece))) return;
        std::this_thread::sleep_for(route.delay);
      }
      return;
    default: send_body(start, end); return;
  }
}

}  // namespace korva::catalog::testing
