// A small HTTPS/1.1 server on 127.0.0.1 for the updater tests: it serves fixed
// answers by path with a test certificate and records the paths asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "release_fixture.h"

namespace korva::updater::testing {

struct Answer {
  int status = 200;
  std::string body;
  bool content_length = true;  // without it the body ends with the connection
  std::string location;        // a Location header, for redirects
};

class TlsServer {
 public:
  explicit TlsServer(const TestCa& ca);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void serve(const std::string& path, Answer answer);
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void handle(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace korva::updater::testing
