#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include <fmt/format.h>

namespace korva::updater::testing {

TlsServer::TlsServer(const TestCa& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // A certificate or key that does not load throws before any socket or thread exists, so no
  // thread is left running.
  if (!ctx || SSL_CTX_use_certificate_file(ctx, ca.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test server's certificate does not load");
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed sin_port asks the kernel for a free port; getsockname then writes the chosen one
  // back into addr for port_.
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the test server cannot listen");
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once ctx_, listen_fd_ and port_ are set, because accept_loop and
  // handle read them.
  thread_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

void TlsServer::serve(const std::string& path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> TlsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void TlsServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout brings the loop back to stop_ regularly; timeouts and poll errors both
    // just loop again.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // An exception from one connection is dropped so the server thread keeps running; the socket
    // is closed either way.
    try {
      handle(fd);
    } catch (...) {
    }
    ::close(fd);
  }
}

void TlsServer::handle(int fd) {
  // The five-second receive timeout keeps a silent client from holding the only thread and, with
  // it, the destructor's join.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // A client that refuses the certificate ends the handshake here.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // The path is the text between the first two spaces, so "GET /latest.json HTTP/1.1" gives
  // "/latest.json", query included.
  std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  // An unknown path gets 404 "not found" but is still recorded.
  Answer answer{404, "not found"};
  {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
    if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
  }
  std::string out = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", answer.status);
  if (answer.content_length) out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  if (!answer.location.empty()) out += fmt::format("Location: {}\r\n", answer.location);
  out += "\r\n" + answer.body;
  for (std::size_t sent = 0; sent < out.size();) {
    // At most 16384 bytes go per call; the loop continues after partial writes until all is sent
    // or a write fails.
    int n = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 16384)));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace korva::updater::testing
