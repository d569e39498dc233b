// Verified, resumable download of one model file.
//
// A file is fetched over HTTP(S) into its ".partial" file, resuming from what
// an earlier attempt left there, checked against the server's range and length
// answers and finally against its SHA-256. The caller chooses the URL and
// renames the ".partial" file after success. A ".partial" file is deleted only
// when its content is known to be wrong; an interrupted transfer keeps it so
// that the next attempt (also from another URL) resumes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "catalog/cancel_token.h"

namespace korva::catalog {

inline constexpr std::string_view kDownloadLogTarget = "korva_app_lib::managers::model::download";

// Who the progress of one download is reported for.
struct DownloadProgressContext {
  std::string model_id;
  // When set, reported as the total instead of the downloader's own.
  std::optional<std::uint64_t> total_override;
  // Bytes fetched by an earlier step of the same user operation.
  std::uint64_t base_bytes = 0;
};

struct DownloadProgress {
  std::string model_id;
  std::uint64_t downloaded = 0;  // bytes in the ".partial" file, resumed part included
  std::uint64_t total = 0;       // expected final size, 0 when unknown
  double percentage = 0.0;       // downloaded / total * 100, 0 when total is 0
  std::optional<double> bytes_per_sec;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};
struct VerificationStarted {
  friend bool operator==(const VerificationStarted&, const VerificationStarted&) = default;
};
struct VerificationCompleted {
  friend bool operator==(const VerificationCompleted&, const VerificationCompleted&) = default;
};
using DownloadEvent = std::variant<DownloadProgress, VerificationStarted, VerificationCompleted>;

// Receives every event of a download, synchronously and in order, on the
// downloading thread.
using DownloadEventSink = std::function<void(const DownloadEvent&)>;

// The user-interface event for a download event under a progress context:
// "model-download-progress" {model_id, downloaded, total, percentage,
// bytes_per_sec}, "model-verification-started" or
// "model-verification-completed" with the model id.
struct DownloadUiEvent {
  std::string name;
  nlohmann::ordered_json payload;
};
DownloadUiEvent download_ui_event(const DownloadProgressContext& context, const DownloadEvent& event);

class DownloadError {
 public:
  enum class Kind {
    Client,               // the HTTP client's own failure, its text kept
    FileSystem,           // a file operation, the system's text kept
    NoResponse,           // "no response within {}s from {}"
    HttpStatus,           // "server returned HTTP {}"
    ProxyRefused,         // "proxy refused the connection: HTTP {}"
    RangeNotSatisfiable,  // "server object ends before the expected size (HTTP 416)"
    ContentRange,         // "server returned Content-Range starting at {}, expected {}"
    SizeMismatch,         // "server advertises {} bytes, expected {}"
    Overflow,             // "server sent more than the expected {} bytes"
    Stalled,              // "transfer stalled: no data for {}s"
    Incomplete,           // "download incomplete: expected {} bytes, got {}"
    Corrupt,              // "Download verification failed for model {}: file is corrupt. Please retry."
    VerifyIo,             // "Failed to verify download for model {}: {}. Please retry."
    VerifyPanicked,       // "SHA256 task panicked: {}"
  };

  static DownloadError client(std::string text);
  static DownloadError file_system(const std::error_code& ec);
  static DownloadError no_response(std::uint64_t seconds, std::string_view url);
  static DownloadError http_status(long code);
  // The proxy answered the request for a tunnel to the server with `code`.
  static DownloadError proxy_refused(long code);
  static DownloadError range_not_satisfiable();
  static DownloadError content_range(std::optional<std::uint64_t> start, std::uint64_t offset);
  static DownloadError size_mismatch(std::uint64_t advertised, std::uint64_t expected);
  static DownloadError overflow(std::uint64_t total);
  static DownloadError stalled(std::uint64_t seconds);
  static DownloadError incomplete(std::uint64_t expected, std::uint64_t got);
  static DownloadError corrupt(std::string_view model_id);
  static DownloadError verify_io(std::string_view model_id, const std::error_code& ec);
  static DownloadError verify_panicked(std::string_view what);

  Kind kind() const { return kind_; }
  const std::string& display() const { return text_; }

 private:
  DownloadError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The text of a file-system error: the system's message and its code.
std::string io_error_text(const std::error_code& ec);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long code);

// The start of a Content-Range value such as "bytes 1048576-2097151/2097152".
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);

// A sliding average of the transfer speed over about the last five seconds.
class SpeedWindow {
 public:
  explicit SpeedWindow(std::uint64_t start_bytes = 0) : start_bytes_(start_bytes) {}
  // Records the count at `now`; the speed in bytes per second once the oldest
  // retained sample is at least a second old.
  std::optional<double> sample(std::uint64_t downloaded, SteadyTime now);
  std::size_t size() const { return samples_.size(); }

 private:
  std::deque<std::pair<SteadyTime, std::uint64_t>> samples_;
  std::uint64_t start_bytes_;
};

// Blocking SHA-256 check of a file, read 64 KiB at a time. No expected value:
// success without reading. A mismatch or a read failure deletes the file.
std::expected<void, DownloadError> verify_sha256(const std::filesystem::path& path,
                                                 std::string_view model_id,
                                                 const std::optional<std::string>& expected);

// verify_sha256 between VerificationStarted and (on success) VerificationCompleted.
std::expected<void, DownloadError> verify_download(const DownloadEventSink& sink,
                                                   const std::filesystem::path& path,
                                                   std::string_view model_id,
                                                   const std::optional<std::string>& expected);

// Limits and the clock of a download. The defaults are the product's; tests
// shorten them or move a FakeClock past them. Deadlines and progress timing run
// on `clock`; the connect time-out is the HTTP client's own, in real time.
struct DownloadOptions {
  std::shared_ptr<Clock> clock;  // real clock when null
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds response_timeout{60'000};
  std::chrono::milliseconds stall_timeout{60'000};
  std::chrono::milliseconds tick_interval{1'000};
  std::chrono::milliseconds report_interval{100};
  // Longest real wait between two looks at the clock; a FakeClock is only
  // noticed this often.
  std::chrono::milliseconds poll_step{20};
};

struct DownloadOutcome {
  bool cancelled = false;
};

// Fetches `url` into `partial`. Returns cancelled = true when `cancel` fired
// while the response or the data was awaited (the ".partial" file is kept),
// cancelled = false when the file is complete and verified (or accepted
// without a checksum), or the error.
std::expected<DownloadOutcome, DownloadError> download_with_resume(
    const DownloadProgressContext& context, std::string_view url,
    const std::filesystem::path& partial, std::optional<std::uint64_t> expected_size,
    const std::optional<std::string>& expected_sha256, const CancelToken& cancel,
    const DownloadEventSink& sink, const DownloadOptions& options = {});

}  // namespace korva::catalog
