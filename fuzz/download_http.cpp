// The answers a download reads: the status line, the headers (Content-Range
// and Content-Length above all) and the body, served raw from a loopback
// socket to a real download. The first input byte chooses the download's
// situation (a partial file to resume, a known size, a known checksum); the
// rest is the server's whole answer, given to every request. Whatever the
// answer, the download ends with a result, and a file it accepts has the
// expected size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "catalog/cancel_token.h"
#include "catalog/download.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;
namespace catalog = korva::catalog;

namespace {

constexpr std::string_view kContent = "0123456789abcdef";
constexpr std::string_view kContentSha256 = "9f9f5111f7b27a781f1f1ddde5ebc2dd2b796bfc7365c9c28b548e564176929f";

// Answers every connection with the current answer, then closes it.
class RawServer {
 public:
  RawServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    thread_.detach();  // lives as long as the fuzzing process
  }
  std::uint16_t port() const { return port_; }
  void set_answer(std::string answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval limit{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      // The request, up to its blank line.
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mu_);
        answer = answer_;
      }
      std::size_t done = 0;
      while (done < answer.size()) {
        ssize_t n = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string answer_;
};

// A redirect may only lead back to this server: every line that names a
// location is replaced, so no input can send the download elsewhere.
std::string confine_redirects(std::string_view raw) {
  std::string out;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    end = end == std::string_view::npos ? raw.size() : end + 1;
    std::string_view line = raw.substr(start, end - start);
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("location") != std::string::npos) {
      out += "Location: /again";
      out += line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
    } else {
      out += line;
    }
    start = end;
  }
  return out;
}

RawServer* g_server = nullptr;
fs::path g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  g_server = new RawServer;
  std::string tmpl = (fs::temp_directory_path() / "korva-fuzz-download-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t situation = data[0];
  g_server->set_answer(confine_redirects(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)));

  const fs::path partial = g_dir / "model.gguf.partial";
  std::error_code ec;
  fs::remove(partial, ec);
  if (std::size_t resumed = (situation & 3) == 1 ? 4 : (situation & 3) == 2 ? 16 : 0; resumed > 0) {
    std::ofstream(partial, std::ios::binary) << kContent.substr(0, resumed);
  }
  std::optional<std::uint64_t> expected_size;
  if (situation & 4) expected_size = kContent.size();
  std::optional<std::string> expected_sha;
  if (situation & 8) expected_sha = std::string(kContentSha256);

  catalog::DownloadOptions options;
  options.connect_timeout = std::chrono::milliseconds(2000);
  options.response_timeout = std::chrono::milliseconds(3000);
  options.stall_timeout = std::chrono::milliseconds(3000);
  options.poll_step = std::chrono::milliseconds(5);
  catalog::CancelToken cancel;
  std::uint64_t events = 0;
  auto outcome = catalog::download_with_resume(
      {"fuzz-model", std::nullopt, 0}, "http://127.0.0.1:" + std::to_string(g_server->port()) + "/model.gguf",
      partial, expected_size, expected_sha, cancel, [&events](const catalog::DownloadEvent&) { ++events; }, options);
  if (outcome) {
    FUZZ_CHECK(!outcome->cancelled);
    if (expected_size) FUZZ_CHECK(fs::file_size(partial, ec) == *expected_size);
  } else {
    (void)outcome.error().display();
  }
  return 0;
}
