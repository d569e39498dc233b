/*
 * Downloads one model file over HTTP or HTTPS into a ".partial" path, resuming from the bytes
 * already there, and then checks its SHA-256. download_with_resume builds a Transfer, which first
 * measures the partial file and either verifies it at once or sends a request ranged from that
 * offset through libcurl's multi interface. The header callback checks the final response's
 * status, Content-Range and length before the file is opened; the body callback appends each
 * block, feeds it to a running digest and emits throttled progress events with a sliding-window
 * speed. Verification reuses that digest when it covered every byte of the file, otherwise it
 * reads the file back, and a mismatch deletes the file. Failures travel as DownloadError values,
 * and the first one recorded inside a callback is the one returned.
 */
#include "catalog/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/debug_form.h"
#include "base/http_status.h"
#include "base/log.h"

namespace korva::catalog {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Read size when hashing a file from disk: 64 KiB per read call.
constexpr std::size_t kHashBlock = 64 * 1024;
// kSpeedSpan is the span of samples that the speed is averaged over; kSpeedMinAge holds back any
// speed until the oldest sample is at least one second old.
constexpr auto kSpeedSpan = std::chrono::seconds(5);
constexpr auto kSpeedMinAge = std::chrono::seconds(1);

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

// Errors, including a file that is already gone, are ignored, because callers only use this for
// cleanup.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Truncates toward zero, so 2500 ms gives 2; used for the seconds in the no-response and stall
// texts.
std::uint64_t whole_seconds(milliseconds d) {
  return static_cast<std::uint64_t>(duration_cast<seconds>(d).count());
}

// Process-wide libcurl set-up, once, before the first handle.
void curl_global() {
  // call_once runs the global init at most once, even when downloads start on several threads
  // together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Writes all of `data` to `fd`.
bool write_all(int fd, const char* data, std::size_t n) {
  // write may accept fewer bytes than asked, so the loop advances past each partial write; EINTR
  // retries, and any other failure returns false with errno left for last_errno().
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Only space, tab, CR and LF are stripped, from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                        s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// ASCII-only case folding, which is enough for header names: "Content-Range" equals
// "content-range".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- Errors -----------------------------------------------------------------

std::string io_error_text(const std::error_code& ec) {
  // The system's message followed by the raw value, so an error with value 2 ends in "(os error
  // 2)".
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string status_text(long code) { return http_status_text(code); }

// Each factory pairs a Kind with its fixed text; callers branch on the kind and show the text.
DownloadError DownloadError::client(std::string text) { return {Kind::Client, std::move(text)}; }
DownloadError DownloadError::file_system(const std::error_code& ec) {
  return {Kind::FileSystem, io_error_text(ec)};
}
DownloadError DownloadError::no_response(std::uint64_t secs, std::string_view url) {
  return {Kind::NoResponse, fmt::format("no response within {}s from {}", secs, url)};
}
DownloadError DownloadError::http_status(long code) {
  return {Kind::HttpStatus, fmt::format("server returned HTTP {}", status_text(code))};
}
DownloadError DownloadError::proxy_refused(long code) {
  return {Kind::ProxyRefused, proxy_refusal_text(code)};
}
DownloadError DownloadError::range_not_satisfiable() {
  return {Kind::RangeNotSatisfiable, "server object ends before the expected size (HTTP 416)"};
}
// An absent start is shown in the kDebugNone form and a present one wrapped by debug_some; with
// offset 1000 and "bytes 0-…", the text says it started at 0 and expected 1000.
DownloadError DownloadError::content_range(std::optional<std::uint64_t> start, std::uint64_t offset) {
  std::string found = start ? debug_some(std::to_string(*start)) : std::string(kDebugNone);
  return {Kind::ContentRange,
          fmt::format("server returned Content-Range starting at {}, expected {}", found, offset)};
}
DownloadError DownloadError::size_mismatch(std::uint64_t advertised, std::uint64_t expected) {
  return {Kind::SizeMismatch,
          fmt::format("server advertises {} bytes, expected {}", advertised, expected)};
}
DownloadError DownloadError::overflow(std::uint64_t total) {
  return {Kind::Overflow, fmt::format("server sent more than the expected {} bytes", total)};
}
DownloadError DownloadError::stalled(std::uint64_t secs) {
  return {Kind::Stalled, fmt::format("transfer stalled: no data for {}s", secs)};
}
DownloadError DownloadError::incomplete(std::uint64_t expected, std::uint64_t got) {
  return {Kind::Incomplete, fmt::format("download incomplete: expected {} bytes, got {}", expected, got)};
}
DownloadError DownloadError::corrupt(std::string_view model_id) {
  return {Kind::Corrupt, fmt::format("Download verification failed for model {}: file is corrupt. "
                                     "Please retry.",
                                     model_id)};
}
DownloadError DownloadError::verify_io(std::string_view model_id, const std::error_code& ec) {
  return {Kind::VerifyIo, fmt::format("Failed to verify download for model {}: {}. Please retry.",
                                      model_id, io_error_text(ec))};
}
DownloadError DownloadError::verify_panicked(std::string_view what) {
  return {Kind::VerifyPanicked, fmt::format("SHA256 task panicked: {}", what)};
}

// ---- Events -----------------------------------------------------------------

DownloadUiEvent download_ui_event(const DownloadProgressContext& context, const DownloadEvent& event) {
  // Figures are shifted by the context's base. With base_bytes 100, downloaded 50 and total 400,
  // it reports 150 of 500, which is 30%. total_override replaces the total outright, and max()
  // keeps the percentage at or below 100.
  if (const auto* p = std::get_if<DownloadProgress>(&event)) {
    std::uint64_t downloaded = context.base_bytes + p->downloaded;
    std::uint64_t total = context.total_override ? *context.total_override
                                                 : context.base_bytes + p->total;
    total = std::max(total, downloaded);
    double percentage = total == 0 ? 0.0
                                   : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    nlohmann::ordered_json payload;
    payload["model_id"] = context.model_id;
    payload["downloaded"] = downloaded;
    payload["total"] = total;
    payload["percentage"] = percentage;
    // An unknown speed is sent as JSON null rather than left out.
    payload["bytes_per_sec"] = p->bytes_per_sec ? nlohmann::ordered_json(*p->bytes_per_sec)
                                                : nlohmann::ordered_json(nullptr);
    return {"model-download-progress", std::move(payload)};
  }
  if (std::holds_alternative<VerificationStarted>(event)) {
    return {"model-verification-started", nlohmann::ordered_json(context.model_id)};
  }
  // Every event that is neither progress nor VerificationStarted is reported as completed.
  return {"model-verification-completed", nlohmann::ordered_json(context.model_id)};
}

// ---- Content-Range and speed -----------------------------------------------

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
  // Any byte outside printable ASCII, other than tab, rejects the whole value before parsing.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!(c == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
  }
  std::string_view s = trim(value);
  if (!s.starts_with("bytes")) return std::nullopt;
  s = trim(s.substr(5));
  s = trim(s.substr(0, s.find('-')));
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Guarantees that n * 10 + digit stays within UINT64_MAX; any longer number gives none instead
    // of wrapping.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// No sample is kept until bytes beyond start_bytes_ (the resume offset) have arrived, so the
// window starts at the first report that shows progress and not at the request.
std::optional<double> SpeedWindow::sample(std::uint64_t downloaded, SteadyTime now) {
  if (samples_.empty() && downloaded <= start_bytes_) return std::nullopt;
  samples_.emplace_back(now, downloaded);
  while (samples_.size() >= 3 && now - samples_[1].first >= kSpeedSpan) samples_.pop_front();
  auto age = now - samples_.front().first;
  // Under one second the ratio is too noisy, so no speed is given.
  if (age < kSpeedMinAge) return std::nullopt;
  auto whole = duration_cast<seconds>(age);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - whole);
  double secs = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  std::uint64_t oldest = samples_.front().second;
  // A count below the oldest sample gives 0 instead of an unsigned wraparound.
  double bytes = downloaded >= oldest ? static_cast<double>(downloaded - oldest) : 0.0;
  return bytes / secs;
}

// ---- Verification -------------------------------------------------------------

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Throws when OpenSSL cannot provide SHA-256. verify_with turns that into VerifyPanicked, and
// inside a libcurl callback on_header turns it into a Client error.
DigestContext new_sha256() {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return ctx;
}

// Lower-case hex, two digits per byte, so a 32-byte SHA-256 gives 64 characters. The comparison in
// judge_digest is exact, so expected digests must also be lower-case.
std::string finish_hex(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &length);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Adds the first `limit` bytes of `path` (all of it when none) to `ctx`;
// fails with the read's error, or ENODATA when the file is shorter.
std::expected<void, std::error_code> hash_file(EVP_MD_CTX* ctx, const std::filesystem::path& path,
                                               std::optional<std::uint64_t> limit) {
  // O_CLOEXEC keeps the descriptor out of any child process.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno());
  std::vector<unsigned char> buf(kHashBlock);
  // With no limit, reading continues until end of file.
  std::uint64_t left = limit.value_or(UINT64_MAX);
  while (left > 0) {
    // Never reads past the remaining limit, so a resumed file's kept part is hashed without the
    // bytes after it.
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec = last_errno();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // A limit not reached means the file is shorter than claimed and fails with ENODATA; without a
  // limit, end of file is success.
  if (limit && left > 0) return std::unexpected(std::error_code(ENODATA, std::generic_category()));
  return {};
}

// The verdict on a file whose digest is `hex`: a mismatch deletes it.
std::expected<void, DownloadError> judge_digest(const std::filesystem::path& path, std::string_view model_id,
                                                const std::string& expected, const std::string& hex) {
  // A plain, case-sensitive string comparison.
  if (hex == expected) {
    log::info(kDownloadLogTarget, "SHA256 verified for model {}", model_id);
    return {};
  }
  log::warn(kDownloadLogTarget, "SHA256 mismatch for model {}: expected {}, got {}", model_id,
            expected, hex);
  // The bad file is deleted so that the next attempt starts fresh instead of resuming on top of
  // corrupt bytes.
  remove_quietly(path);
  return std::unexpected(DownloadError::corrupt(model_id));
}

// verify_download's events around `check`, whose exceptions are reported as
// a failed verification.
std::expected<void, DownloadError> verify_with(const DownloadEventSink& sink,
                                               const std::function<std::expected<void, DownloadError>()>& check) {
  // Started is always sent; Completed is sent only when the check succeeds.
  sink(VerificationStarted{});
  std::expected<void, DownloadError> result;
  try {
    result = check();
  } catch (const std::exception& e) {
    return std::unexpected(DownloadError::verify_panicked(e.what()));
  } catch (...) {
    return std::unexpected(DownloadError::verify_panicked("unknown failure"));
  }
  if (!result) return result;
  sink(VerificationCompleted{});
  return {};
}

}  // namespace

std::expected<void, DownloadError> verify_sha256(const std::filesystem::path& path,
                                                 std::string_view model_id,
                                                 const std::optional<std::string>& expected) {
  // No expected digest means success without opening the file.
  if (!expected) return {};
  DigestContext ctx = new_sha256();
  // A read failure deletes the file as well, just like a mismatch.
  if (auto read = hash_file(ctx.get(), path, std::nullopt); !read) {
    remove_quietly(path);
    return std::unexpected(DownloadError::verify_io(model_id, read.error()));
  }
  return judge_digest(path, model_id, *expected, finish_hex(ctx.get()));
}

std::expected<void, DownloadError> verify_download(const DownloadEventSink& sink,
                                                   const std::filesystem::path& path,
                                                   std::string_view model_id,
                                                   const std::optional<std::string>& expected) {
  return verify_with(sink, [&] { return verify_sha256(path, model_id, expected); });
}

// ---- The transfer -------------------------------------------------------------

namespace {

// One call's working state, shared with libcurl's callbacks.
class Transfer {
 public:
  // Holds references to the caller's objects, which must outlive the Transfer;
  // download_with_resume keeps them alive for the whole call. The URL is copied because libcurl is
  // handed its c_str().
  Transfer(const DownloadProgressContext& context, std::string_view url,
           const std::filesystem::path& partial, std::optional<std::uint64_t> expected_size,
           const std::optional<std::string>& expected_sha256, const CancelToken& cancel,
           const DownloadEventSink& sink, const DownloadOptions& options, Clock& clock)
      : context_(context), url_(url), partial_(partial), expected_size_(expected_size),
        expected_sha256_(expected_sha256), cancel_(cancel), sink_(sink), options_(options),
        clock_(clock) {}

  // Closes the descriptor on every way out of run().
  ~Transfer() { close_file(); }

  std::expected<DownloadOutcome, DownloadError> run();

 private:
  enum class Next { Request, Verify };
  Next probe();
  std::expected<DownloadOutcome, DownloadError> request();
  std::expected<DownloadOutcome, DownloadError> verify();

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t header_line(std::string_view line);
  std::size_t body(const char* data, std::size_t n);
  // Status checks once the final response's headers are in; false aborts.
  bool headers_complete();
  bool start_transfer();
  void emit_progress(std::uint64_t downloaded, std::optional<double> speed);
  void report(SteadyTime now);
  void close_file();
  // The first error wins. Later ones, such as libcurl's own abort after a callback returns 0, are
  // ignored.
  void fail(DownloadError e) {
    if (!error_) error_ = std::move(e);
  }

  const DownloadProgressContext& context_;
  std::string url_;
  const std::filesystem::path& partial_;
  std::optional<std::uint64_t> expected_size_;
  const std::optional<std::string>& expected_sha256_;
  const CancelToken& cancel_;
  const DownloadEventSink& sink_;
  const DownloadOptions& options_;
  Clock& clock_;

  CURL* easy_ = nullptr;
  // Bytes already in the partial file; it is both the Range start and the write position.
  std::uint64_t offset_ = 0;
  int fd_ = -1;
  std::uint64_t downloaded_ = 0;
  // The expected final size, taken from the catalog's size or from offset plus Content-Length;
  // absent when neither is known, which disables the overflow and final-size checks.
  std::optional<std::uint64_t> total_;
  SteadyTime last_report_{};
  // Pushed forward on every body block; passing it ends the transfer as stalled.
  SteadyTime stall_deadline_{};
  SteadyTime next_tick_{};
  SpeedWindow window_;

  // Headers of the response being read.
  std::optional<std::string> content_range_;
  // Whether the current response carried a Location header. A 3xx response with one is followed by
  // libcurl, while one without is treated as final.
  bool location_ = false;
  // Set once the final response's headers have been checked; it switches the loop from the
  // response deadline to the stall deadline.
  bool headers_done_ = false;
  bool verify_without_body_ = false;  // 416 taken as a complete file
  bool cancelled_ = false;
  std::optional<DownloadError> error_;
  // The SHA-256 of the ".partial" file's bytes so far, kept as they arrive so
  // that the finished file is not read back; null when no digest is expected
  // or the kept part of a resumed file could not be read (then the finished
  // file is read after all).
  DigestContext hash_{nullptr, &EVP_MD_CTX_free};
  // Set after the transfer only when the file's size on disk equals the number of bytes fed to the
  // digest.
  bool hash_covers_file_ = false;
};

// With an expected size of 1000: a partial of 1200 is deleted and the download starts fresh; a
// partial of exactly 1000 goes straight to verification with no request; a partial of 400 resumes
// from byte 400. An expected size of 0 never takes the shortcut, so a request is still made.
Transfer::Next Transfer::probe() {
  std::error_code ec;
  auto length = std::filesystem::file_size(partial_, ec);
  // Any error reading the size, such as a missing file, counts as no bytes kept.
  offset_ = ec ? 0 : length;
  if (expected_size_ && offset_ > *expected_size_) {
    remove_quietly(partial_);
    offset_ = 0;
    log::info(kDownloadLogTarget, "Starting fresh download of {} from {}", context_.model_id, url_);
  } else if (expected_size_ && *expected_size_ != 0 && offset_ == *expected_size_) {
    log::info(kDownloadLogTarget, "Partial download of {} is already full-size; verifying",
              context_.model_id);
    return Next::Verify;
  } else if (offset_ > 0) {
    log::info(kDownloadLogTarget, "Resuming download of {} from byte {}", context_.model_id, offset_);
  } else {
    log::info(kDownloadLogTarget, "Starting fresh download of {} from {}", context_.model_id, url_);
  }
  return Next::Request;
}

std::expected<DownloadOutcome, DownloadError> Transfer::run() {
  // On this path no digest was kept, so verify() reads the file back from disk.
  if (probe() == Next::Verify) return verify();
  auto r = request();
  // A cancelled or failed request skips verification.
  if (!r || r->cancelled) return r;
  return verify();
}

// finish_hex consumes the running digest, so it is used only when it covered the whole file. A
// 416-complete file never opened the descriptor, so no digest exists and it is re-read from disk.
std::expected<DownloadOutcome, DownloadError> Transfer::verify() {
  std::expected<void, DownloadError> r;
  if (hash_ && hash_covers_file_ && expected_sha256_) {
    r = verify_with(sink_, [&] {
      return judge_digest(partial_, context_.model_id, *expected_sha256_, finish_hex(hash_.get()));
    });
  } else {
    r = verify_download(sink_, partial_, context_.model_id, expected_sha256_);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return DownloadOutcome{false};
}

// Nothing may unwind through libcurl: a failure inside a callback ends the
// transfer with its text.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  // Returning anything other than n makes libcurl abort with a write error; the reason recorded by
  // fail() takes precedence in request().
  auto* t = static_cast<Transfer*>(self);
  std::size_t n = size * count;
  try {
    return t->header_line(std::string_view(data, n)) == n ? n : 0;
  } catch (const std::exception& e) {
    t->fail(DownloadError::client(e.what()));
    return 0;
  }
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  try {
    return t->body(data, size * count);
  } catch (const std::exception& e) {
    t->fail(DownloadError::client(e.what()));
    return 0;
  }
}

// libcurl passes every header line, including status lines for interim responses and redirects,
// with their line endings.
std::size_t Transfer::header_line(std::string_view line) {
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  if (content.starts_with("HTTP/")) {
    // A new response (an interim one, a redirect or the final one) begins.
    content_range_.reset();
    location_ = false;
    return line.size();
  }
  if (!content.empty()) {
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = content.substr(0, colon);
      std::string_view value = content.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Only the first Content-Range of a response is kept; repeats are ignored.
      if (iequals(name, "content-range") && !content_range_) content_range_ = std::string(value);
      if (iequals(name, "location")) location_ = true;
    }
    return line.size();
  }
  // The blank line that ends a header block.
  long code = 0;
  // This is the code of the response whose header block just ended. 1xx interim responses and 3xx
  // responses with a Location header pass through; anything else is final and gets checked, and
  // returning 0 aborts the transfer.
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return line.size();
  if (code >= 300 && code < 400 && location_) return line.size();  // followed by the client
  return headers_complete() ? line.size() : 0;
}

bool Transfer::headers_complete() {
  headers_done_ = true;
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  bool resuming = offset_ > 0;

  // When resuming with no size known but a digest expected, the partial file may already be
  // complete. The transfer is stopped without a body and the digest decides. Otherwise the file is
  // deleted and the download fails.
  if (resuming && code == 416) {
    if (!expected_size_ && expected_sha256_) {
      verify_without_body_ = true;
      return false;
    }
    remove_quietly(partial_);
    fail(DownloadError::range_not_satisfiable());
    return false;
  }
  // Resetting offset_ here also makes start_transfer truncate the file and drop the kept-part
  // hashing.
  if (resuming && code == 200) {
    // The server ignored the range: start again from byte 0.
    remove_quietly(partial_);
    offset_ = 0;
    resuming = false;
  }
  // Catches every other non-2xx code, including 3xx without Location and a 416 on a fresh request.
  if (code < 200 || code > 299) {
    fail(DownloadError::http_status(code));
    return false;
  }
  // The range must start exactly at offset_. A missing or unparsable header gives none, which also
  // fails: with offset 1000 and "bytes 0-999/5000" the file is deleted.
  if (resuming && code == 206) {
    std::optional<std::uint64_t> start;
    if (content_range_) start = parse_content_range_start(*content_range_);
    if (start != offset_) {
      remove_quietly(partial_);
      fail(DownloadError::content_range(start, offset_));
      return false;
    }
  }
  curl_off_t length = -1;
  // Stays -1 when the server gives no length, for example with chunked encoding.
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> stated;
  if (length >= 0) stated = static_cast<std::uint64_t>(length);
  // Expected 5000 at offset 1000 needs a Content-Length of 4000; a length of 3500 fails with
  // "advertises 4500 bytes, expected 5000".
  if (expected_size_ && stated && offset_ + *stated != *expected_size_) {
    fail(DownloadError::size_mismatch(offset_ + *stated, *expected_size_));
    return false;
  }
  if (expected_size_) {
    total_ = expected_size_;
  } else if (stated) {
    total_ = offset_ + *stated;
  }
  return start_transfer();
}

bool Transfer::start_transfer() {
  // Appends when resuming and truncates otherwise, which covers the restart after a 200 response.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset_ > 0 ? O_APPEND : O_TRUNC);
  fd_ = ::open(partial_.c_str(), flags, 0644);
  if (fd_ < 0) {
    fail(DownloadError::file_system(last_errno()));
    return false;
  }
  if (expected_sha256_) {
    // A resumed file's kept part is hashed first; the body follows it.
    hash_ = new_sha256();
    // If the kept part cannot be read, the running digest is dropped and verify() falls back to
    // reading the finished file.
    if (offset_ > 0 && !hash_file(hash_.get(), partial_, offset_)) hash_.reset();
  }
  // The first event reports the kept bytes with no speed, before any body has arrived.
  emit_progress(offset_, std::nullopt);
  SteadyTime now = clock_.now();
  last_report_ = now;
  stall_deadline_ = now + options_.stall_timeout;
  next_tick_ = now + options_.tick_interval;
  downloaded_ = offset_;
  // The window's baseline is the offset, so kept bytes never count toward the speed.
  window_ = SpeedWindow(offset_);
  return true;
}

std::size_t Transfer::body(const char* data, std::size_t n) {
  // Returning 0 aborts libcurl, which covers body bytes for a response that was never accepted.
  if (fd_ < 0) return 0;  // no transfer was started for this response
  // Cancellation is checked on each block; cancelled_ makes request() report a cancelled outcome
  // rather than an error.
  if (cancel_.is_cancelled()) {
    cancelled_ = true;
    return 0;
  }
  SteadyTime now = clock_.now();
  stall_deadline_ = now + options_.stall_timeout;
  // With a total of 5000, 4900 already downloaded and a 200-byte block, the block is refused and
  // the file deleted, so the file never grows past the expected size.
  if (total_ && downloaded_ + n > *total_) {
    close_file();
    remove_quietly(partial_);
    fail(DownloadError::overflow(*total_));
    return 0;
  }
  if (!write_all(fd_, data, n)) {
    fail(DownloadError::file_system(last_errno()));
    return 0;
  }
  // The digest is fed only after a successful write, so it matches the bytes on disk.
  if (hash_) EVP_DigestUpdate(hash_.get(), data, n);
  downloaded_ += n;
  // Reports are throttled to at most one per report_interval from the body side.
  if (now - last_report_ >= options_.report_interval) report(now);
  return n;
}

void Transfer::report(SteadyTime now) {
  std::optional<double> speed = window_.sample(downloaded_, now);
  emit_progress(downloaded_, speed);
  last_report_ = now;
}

void Transfer::emit_progress(std::uint64_t downloaded, std::optional<double> speed) {
  // Unknown totals are reported as 0 with 0%. With a known total the overflow check keeps the
  // percentage at or below 100.
  std::uint64_t total = total_.value_or(0);
  double percentage =
      total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  try {
    sink_(DownloadProgress{context_.model_id, downloaded, total, percentage, speed});
  } catch (...) {
    // A failed report does not end the download.
  }
}

void Transfer::close_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<DownloadOutcome, DownloadError> Transfer::request() {
  curl_global();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  // The multi interface lets the loop wait with its own deadlines and be woken early by
  // cancellation.
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) return std::unexpected(DownloadError::client("failed to create the HTTP client"));
  easy_ = easy.get();

  std::array<char, CURL_ERROR_SIZE> errbuf{};
  // An open-ended range such as "1000-"; it is only set when offset_ > 0.
  std::string range = fmt::format("{}-", offset_);
  auto setup = [&]() -> CURLcode {
    CURLcode rc = CURLE_OK;
    // Keeps the first failing option's code; later calls still run but cannot hide it.
    auto set = [&rc](CURLcode r) {
      if (rc == CURLE_OK) rc = r;
    };
    set(curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()));
    set(curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf.data()));
    // Only HTTP and HTTPS, for the first URL and for every redirect.
    set(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count())));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024L));
    // A proxy's answer to the request for a tunnel is not the server's answer.
    set(curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    set(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
    set(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));
    if (offset_ > 0) set(curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str()));
    return rc;
  };
  if (CURLcode rc = setup(); rc != CURLE_OK) {
    return std::unexpected(DownloadError::client(curl_easy_strerror(rc)));
  }
  if (curl_multi_add_handle(multi.get(), easy_) != CURLM_OK) {
    return std::unexpected(DownloadError::client("failed to start the request"));
  }
  CURLM* m = multi.get();
  // The wakeup interrupts curl_multi_poll, so cancellation is seen without waiting for the poll
  // timeout.
  std::uint64_t wake = cancel_.on_cancel([m] { curl_multi_wakeup(m); });
  struct Unregister {
    const CancelToken& token;
    std::uint64_t id;
    CURLM* multi;
    CURL* easy;
    // Declared after easy and multi, so it is destroyed first: the callback is removed and the
    // handle detached before either handle is cleaned up, on every return path.
    ~Unregister() {
      token.remove_callback(id);
      curl_multi_remove_handle(multi, easy);
    }
  } unregister{cancel_, wake, m, easy_};

  const SteadyTime response_deadline = clock_.now() + options_.response_timeout;
  std::optional<CURLcode> finished;
  for (;;) {
    int running = 0;
    curl_multi_perform(m, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
    }
    // Cancellation wins unless an error or the 416-complete case is already recorded; a cancel
    // seen by body() wins even then.
    if (cancelled_ || (!error_ && !verify_without_body_ && cancel_.is_cancelled())) {
      close_file();
      return DownloadOutcome{true};
    }
    if (error_) {
      close_file();
      return std::unexpected(std::move(*error_));
    }
    // The 416-complete case returns success with the file untouched, and run() then verifies it.
    if (verify_without_body_) return DownloadOutcome{false};
    if (finished) break;

    SteadyTime now = clock_.now();
    SteadyTime wake_at;
    if (!headers_done_) {
      // Before the final headers, the only limit is the response deadline counted from the start
      // of the request.
      if (now >= response_deadline) {
        return std::unexpected(
            DownloadError::no_response(whole_seconds(options_.response_timeout), url_));
      }
      wake_at = response_deadline;
    } else {
      if (now >= stall_deadline_) {
        close_file();
        return std::unexpected(DownloadError::stalled(whole_seconds(options_.stall_timeout)));
      }
      if (now >= next_tick_) {
        // A late tick is delayed, not repeated.
        next_tick_ = now + options_.tick_interval;
        // A tick reports only when body() has been quiet for a whole tick interval, so a steady
        // stream is not reported twice.
        if (now - last_report_ >= options_.tick_interval) report(now);
      }
      wake_at = std::min(stall_deadline_, next_tick_);
    }
    // Sleeps until the nearest deadline plus 1 ms, clamped between 1 ms and poll_step. With 250 ms
    // left and a poll_step of 100 ms it waits 100 ms; with 0.4 ms left, the cast gives 0, so it
    // waits 1 ms.
    auto wait = std::clamp(duration_cast<milliseconds>(wake_at - now) + milliseconds(1),
                           milliseconds(1), options_.poll_step);
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  if (*finished != CURLE_OK) {
    close_file();
    long proxy_code = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxy_code);
    // A CONNECT answer of 300 or more means the proxy refused the tunnel, and that is reported
    // instead of libcurl's text.
    if (proxy_code >= 300) return std::unexpected(DownloadError::proxy_refused(proxy_code));
    // The error buffer's detailed text is preferred over the generic code text, with trailing
    // newlines removed.
    std::string text = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(*finished);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(DownloadError::client(std::move(text)));
  }
  if (!headers_done_) {
    return std::unexpected(DownloadError::client("the response ended without headers"));
  }
  close_file();
  // A final report, so listeners see the last bytes that arrived.
  report(clock_.now());
  if (total_) {
    std::error_code ec;
    auto length = std::filesystem::file_size(partial_, ec);
    if (ec) return std::unexpected(DownloadError::file_system(ec));
    // A short file is deleted so that the next attempt starts fresh: a total of 5000 with 4800 on
    // disk gives "expected 5000 bytes, got 4800".
    if (length != *total_) {
      remove_quietly(partial_);
      return std::unexpected(DownloadError::incomplete(*total_, length));
    }
  }
  // Every byte of the file went through the digest: the kept part, then
  // each body block once it was written.
  if (hash_) {
    std::error_code ec;
    auto length = std::filesystem::file_size(partial_, ec);
    // downloaded_ started at offset_, so equality means the kept part plus every body block was
    // hashed, and nothing else was written.
    hash_covers_file_ = !ec && length == downloaded_;
  }
  return DownloadOutcome{false};
}

}  // namespace

std::expected<DownloadOutcome, DownloadError> download_with_resume(
    const DownloadProgressContext& context, std::string_view url,
    const std::filesystem::path& partial, std::optional<std::uint64_t> expected_size,
    const std::optional<std::string>& expected_sha256, const CancelToken& cancel,
    const DownloadEventSink& sink, const DownloadOptions& options) {
  // options.clock lets a caller supply the time source; the shared_ptr keeps it alive for the call
  // because Transfer only holds a reference.
  std::shared_ptr<Clock> clock = options.clock ? options.clock : real_clock();
  Transfer transfer(context, url, partial, expected_size, expected_sha256, cancel, sink, options,
                    *clock);
  return transfer.run();
}

}  // namespace korva::catalog
