/*
 * Keeps each thread's logical name in a thread-local string and gives the OS a shortened copy.
 * spawn_thread names the new thread before its body runs, then catches and logs anything the body
 * throws, so the thread returns normally.
 */
#include "base/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>

#include "base/log.h"

namespace korva {

namespace {
thread_local std::string t_name;

// Steps back from `at` over UTF-8 continuation bytes (10xxxxxx), so a cut made there never splits
// a character.
std::size_t utf8_boundary(std::string_view s, std::size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}
}  // namespace

std::string os_thread_name(std::string_view logical) {
  constexpr std::size_t kMax = 15;
  if (logical.size() <= kMax) return std::string(logical);
  std::size_t head = utf8_boundary(logical, 8);
  // For "transcribe-worker-out" (21 bytes), head 8 gives "transcri" and tail 15 gives "er-out":
  // "transcri-er-out", 15 bytes. Moving the tail forward keeps it at most 6 bytes.
  std::size_t tail_start = logical.size() - 6;
  while (tail_start < logical.size() &&
         (static_cast<unsigned char>(logical[tail_start]) & 0xC0) == 0x80) {
    ++tail_start;
  }
  std::string out(logical.substr(0, head));
  out += '-';
  out += logical.substr(tail_start);
  return out;
}

const std::string& current_thread_name() { return t_name; }

void set_current_thread_name(std::string name) {
  if (::gettid() != ::getpid()) pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
  t_name = std::move(name);
}

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    try {
      body();
    } catch (const std::exception& e) {
      log::error("korva::thread", "thread '{}' failed: {}", name, e.what());
    } catch (...) {
      log::error("korva::thread", "thread '{}' failed with an unknown exception", name);
    }
  });
}

}  // namespace korva
