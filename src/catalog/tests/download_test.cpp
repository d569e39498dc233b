/*
 * Tests download_with_resume and its helpers against a local HttpServer that serves a seeded
 * random body at "/m.gguf", with faults injected per route. Each fixture test may seed the
 * ".partial" file and then calls fetch. It checks the returned result, the bytes left on disk, the
 * Range header of each request the server saw, the events that Events collected from the
 * downloading thread, and the lines captured by a memory log sink. Deadline and cancellation tests
 * run fetch through std::async, so the main thread can advance a FakeClock or cancel while the
 * download is blocked. The tests after the fixture drive parse_content_range_start, SpeedWindow,
 * DownloadError, verify_download, download_ui_event and CancelToken directly.
 */
#include "catalog/download.h"

#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "http_server.h"

namespace korva::catalog {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::HttpServer;
using testing::Route;
using ::testing::HasSubstr;

// The resume offset used throughout; it appears in the expected header as "bytes=1048576-".
constexpr std::uint64_t kMiB = 1024 * 1024;

// One-shot EVP digest rendered as two lower-case hex digits per byte, so a 32-byte SHA-256 gives
// 64 characters to compare with what the download reports.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// A fixed seed makes the body, and so its digest, identical on every run; only the low 8 bits of
// each 32-bit draw are kept.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// The buffer is sized from file_size, which throws for a missing file, so tests check exists()
// before reading a file the download may have deleted.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(std::filesystem::file_size(p), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Truncates, so a longer file left by an earlier case never survives under a shorter one.
void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Collects the events of a download from the downloading thread.
class Events {
 public:
  // The returned lambda captures this, so the Events object must outlive every download given the
  // sink. The push happens under the lock, and the notify comes after the lock is released, so a
  // woken waiter never blocks on it.
  DownloadEventSink sink() {
    return [this](const DownloadEvent& e) {
      {
        std::lock_guard lock(mu_);
        events_.push_back(e);
      }
      cv_.notify_all();
    };
  }
  // Returns a copy, so callers can index and inspect the events without holding the mutex while
  // the download thread keeps appending.
  std::vector<DownloadEvent> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Keeps only the DownloadProgress alternatives, in arrival order, dropping the verification
  // events.
  std::vector<DownloadProgress> progress() const {
    std::vector<DownloadProgress> out;
    for (const auto& e : all()) {
      if (auto* p = std::get_if<DownloadProgress>(&e)) out.push_back(*p);
    }
    return out;
  }
  // The predicate guards against spurious wakeups. A false return means fewer than n events
  // arrived within the limit, which callers turn into a failed ASSERT rather than a hang.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DownloadEvent> events_;
};

class DownloadTest : public ::testing::Test {
 protected:
  // The directory name combines the process id with a static counter, so parallel test processes
  // and successive tests in one process each get their own directory. The body is 2 * 1048576 +
  // 123 = 2097275 bytes from seed 7.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("korva-download-{}-{}", ::getpid(), counter_++);
    std::filesystem::create_directories(dir_);
    partial_ = dir_ / "m.gguf.partial";
    body_ = random_bytes(2 * kMiB + 123, 7);
    digest_ = sha256_hex(body_);
    // Default route; serve() replaces it with a faulty one for a single test.
    server_.route("/m.gguf", Route{std::make_shared<std::string>(body_)});
    log_ = std::make_shared<log::MemorySink>();
    // The id is kept so TearDown can detach exactly this sink.
    sink_id_ = log::add_sink(log_);
  }
  // remove_all takes an error_code, so a cleanup failure never throws out of TearDown.
  void TearDown() override {
    log::remove_sink(sink_id_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A fault route given neither body nor file is filled with the real body, so faults act on the
  // same bytes the digest was taken from.
  void serve(Route r) {
    if (!r.body && r.file.empty()) r.body = std::make_shared<std::string>(body_);
    server_.route("/m.gguf", std::move(r));
  }

  // Every call uses the same URL, ".partial" path, token and event sink. Only the expected size,
  // the digest and the options vary, and either of the first two can be left unknown.
  std::expected<DownloadOutcome, DownloadError> fetch(std::optional<std::uint64_t> size,
                                                      std::optional<std::string> sha,
                                                      DownloadOptions options = {}) {
    return download_with_resume(context_, server_.url("/m.gguf"), partial_, size, sha, cancel_,
                                 events_.sink(), options);
  }

  // One entry per request the server received, in order, with "-" where no Range was sent. A fresh
  // request followed by a resume reads {"-", "bytes=1048576-"}.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.header("range").value_or("-"));
    return out;
  }

  // Matches level, message and target exactly, so a substring or a line from another target does
  // not count.
  bool logged(log::Level level, std::string_view text) const {
    for (const auto& l : log_->lines()) {
      if (l.level == level && l.message == text && l.target == kDownloadLogTarget) return true;
    }
    return false;
  }

  // Inline static, so the counter keeps rising across every test in the process.
  static inline int counter_ = 0;
  std::filesystem::path dir_, partial_;
  std::string body_, digest_;
  HttpServer server_;
  // Model "m" with no joint total and no offset; DownloadUiEventTest shows that these two fields
  // otherwise replace the total and add to the downloaded count.
  DownloadProgressContext context_{"m", std::nullopt, 0};
  CancelToken cancel_;
  Events events_;
  std::shared_ptr<log::MemorySink> log_;
  int sink_id_ = 0;
};

// With nothing on disk, the test expects one request with no Range and a first report of 0 of
// 2097275 at 0 %. The events must end with a 100 % report followed by the two verification events.
TEST_F(DownloadTest, FreshDownloadIsVerified) {
  auto r = fetch(body_.size(), digest_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(read_file(partial_), body_);
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});

  auto all = events_.all();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::get<DownloadProgress>(all.front()),
            (DownloadProgress{"m", 0, body_.size(), 0.0, std::nullopt}));
  // Index size - 3 is the last progress report, because exactly two verification events follow it.
  const auto& last = std::get<DownloadProgress>(all[all.size() - 3]);
  EXPECT_EQ(last.downloaded, body_.size());
  EXPECT_EQ(last.percentage, 100.0);
  EXPECT_TRUE(std::holds_alternative<VerificationStarted>(all[all.size() - 2]));
  EXPECT_TRUE(std::holds_alternative<VerificationCompleted>(all.back()));
  EXPECT_TRUE(logged(log::Level::Info,
                     fmt::format("Starting fresh download of m from {}", server_.url("/m.gguf"))));
  EXPECT_TRUE(logged(log::Level::Info, "SHA256 verified for model m"));
}

// A kept MiB must produce a single ranged request. The first report must already count the kept
// bytes: 1048576 / 2097275 * 100 ≈ 49.997 %.
TEST_F(DownloadTest, ResumesFromThePartialFile) {
  write_file(partial_, body_.substr(0, kMiB));
  auto r = fetch(body_.size(), digest_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1048576-"});
  EXPECT_EQ(read_file(partial_), body_);
  EXPECT_EQ(events_.progress().front(),
            (DownloadProgress{"m", kMiB, body_.size(),
                              static_cast<double>(kMiB) / static_cast<double>(body_.size()) * 100.0,
                              std::nullopt}));
  EXPECT_TRUE(logged(log::Level::Info, "Resuming download of m from byte 1048576"));
}

// A file already at the expected size is only hashed: no request is made and no progress is
// reported, just the two verification events.
TEST_F(DownloadTest, FullSizePartialIsVerifiedWithoutARequest) {
  write_file(partial_, body_);
  auto r = fetch(body_.size(), digest_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(server_.requests().empty());
  auto all = events_.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<VerificationStarted>(all[0]));
  EXPECT_TRUE(std::holds_alternative<VerificationCompleted>(all[1]));
  EXPECT_TRUE(logged(log::Level::Info, "Partial download of m is already full-size; verifying"));

  // The same with a wrong content: deleted, still without a request.
  write_file(partial_, std::string(body_.size(), 'x'));
  // Same size but wrong content: the test expects the file to be deleted and still no request to
  // be made.
  auto bad = fetch(body_.size(), digest_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "Download verification failed for model m: file is corrupt. Please retry.");
  EXPECT_FALSE(std::filesystem::exists(partial_));
  EXPECT_TRUE(server_.requests().empty());
}

// A file larger than the expected size cannot be a prefix of the body; the test expects it to be
// discarded and the body fetched without a Range.
TEST_F(DownloadTest, LongerPartialIsDeletedAndFetchedFromZero) {
  write_file(partial_, body_ + "extra");
  auto r = fetch(body_.size(), digest_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
  EXPECT_EQ(read_file(partial_), body_);
}

TEST_F(DownloadTest, WrongDigestDeletesTheFile) {
  // Three expected digests that all differ from the lower-case hex computed for the body, one of
  // them only in letter case, so the comparison must be case-sensitive.
  for (const std::string& wrong : {std::string(64, '0'), std::string(), [this] {
         std::string upper = digest_;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }()}) {
    auto r = fetch(body_.size(), wrong);
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error().kind(), DownloadError::Kind::Corrupt);
    EXPECT_EQ(r.error().display(),
              "Download verification failed for model m: file is corrupt. Please retry.");
    EXPECT_FALSE(std::filesystem::exists(partial_));
    EXPECT_TRUE(logged(log::Level::Warn, fmt::format("SHA256 mismatch for model m: expected {}, got {}",
                                                     wrong, digest_)));
    auto all = events_.all();
    // On a mismatch the last event is VerificationStarted; no VerificationCompleted follows it.
    EXPECT_TRUE(std::holds_alternative<VerificationStarted>(all.back())) << "no completion event";
  }
}

// The digest is taken as the bytes arrive; a resumed file's kept part counts
// as much as the new body: a wrong byte in either fails the download.
TEST_F(DownloadTest, AResumedFileIsJudgedOnItsKeptPartAndItsNewBody) {
  std::string bad_tail = body_;
  // XOR with 0x5a changes one byte ten places from the end, inside the part the resumed request
  // receives.
  bad_tail[body_.size() - 10] ^= 0x5a;
  struct Case {
    const char* name;
    std::string kept;
    std::string served;
  } cases[] = {
      {"a wrong byte in the kept part", std::string(kMiB, 'x'), body_},
      {"a wrong byte in the new body", body_.substr(0, kMiB), bad_tail},
      {"both right", body_.substr(0, kMiB), body_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites exactly 1048576 bytes, so each request asks for "bytes=1048576-", even
    // after an earlier case deleted the file.
    write_file(partial_, c.kept);
    serve(Route{std::make_shared<std::string>(c.served)});
    const std::size_t before = server_.requests().size();
    auto r = fetch(body_.size(), digest_);
    ASSERT_EQ(server_.requests().size(), before + 1);
    EXPECT_EQ(server_.requests().back().header("range"), "bytes=1048576-");
    // Only the "both right" case meets this condition: the kept x's fail the first test and
    // bad_tail fails the second.
    if (c.kept.substr(0, kMiB) == body_.substr(0, kMiB) && c.served == body_) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(read_file(partial_), body_);
      EXPECT_TRUE(std::holds_alternative<VerificationCompleted>(events_.all().back()));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), DownloadError::Kind::Corrupt);
      EXPECT_FALSE(std::filesystem::exists(partial_));
    }
  }
}

// With no size and no digest, the download still emits both verification events, and the total
// comes from the server's stated length, 2097275.
TEST_F(DownloadTest, NoChecksumIsAcceptedWithBothVerificationEvents) {
  auto r = fetch(std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  auto all = events_.all();
  EXPECT_TRUE(std::holds_alternative<VerificationStarted>(all[all.size() - 2]));
  EXPECT_TRUE(std::holds_alternative<VerificationCompleted>(all.back()));
  EXPECT_EQ(events_.progress().back().total, body_.size()) << "the stated length is the total";
}

// The outcomes of a download and what happens to the ".partial" file.
TEST_F(DownloadTest, OutcomeTable) {
  struct Case {
    const char* what;
    std::uint64_t existing;  // bytes of the body already in the ".partial" file
    Route route;
    bool size_known;
    bool sha_known;
    std::string error;  // empty: success
    bool partial_left;
    std::vector<std::string> ranges;
  };
  // The expected size used by cases that pass a known size.
  const std::uint64_t n = body_.size();
  const std::string mib = "bytes=1048576-";
  // Builds a route that advertises length v. In the resumed case the error reads 1048576 + 5 =
  // 1048581, so the kept bytes are added to the advertised length before it is compared with
  // 2097275.
  auto advertise = [](std::uint64_t v) { return Route{nullptr, {}, Fault::AdvertiseLength, 200, v}; };
  // Per case: how much of the body is already on disk, the route's fault, whether size and digest
  // are passed, the exact error text (empty for success), whether the file must survive, and the
  // Range of each request this case makes.
  const Case cases[] = {
      {"404 keeps the file", kMiB, Route{nullptr, {}, Fault::Status, 404}, true, true,
       "server returned HTTP 404 Not Found", true, {mib}},
      {"500 on a fresh download", 0, Route{nullptr, {}, Fault::Status, 500}, true, true,
       "server returned HTTP 500 Internal Server Error", false, {"-"}},
      {"416 without a range is an ordinary failure", 0, Route{nullptr, {}, Fault::Status, 416},
       true, true, "server returned HTTP 416 Range Not Satisfiable", false, {"-"}},
      {"416 with a known size deletes", kMiB, Route{nullptr, {}, Fault::Status, 416}, true, true,
       "server object ends before the expected size (HTTP 416)", false, {mib}},
      {"416 without size or checksum deletes", kMiB, Route{nullptr, {}, Fault::Status, 416}, false,
       false, "server object ends before the expected size (HTTP 416)", false, {mib}},
      {"206 starting elsewhere deletes", kMiB, Route{nullptr, {}, Fault::WrongContentRange, 200, 0},
       true, true, "server returned Content-Range starting at Some(0), expected 1048576", false,
       {mib}},
      {"206 without Content-Range deletes", kMiB, Route{nullptr, {}, Fault::NoContentRange}, true,
       true, "server returned Content-Range starting at None, expected 1048576", false, {mib}},
      {"200 to a range restarts from zero", kMiB, Route{nullptr, {}, Fault::IgnoreRange}, true,
       true, "", true, {mib}},
      {"advertised length disagrees, fresh", 0, advertise(5), true, true,
       fmt::format("server advertises 5 bytes, expected {}", n), false, {"-"}},
      {"advertised length disagrees, resumed", kMiB, advertise(5), true, true,
       fmt::format("server advertises {} bytes, expected {}", kMiB + 5, n), true, {mib}},
      {"overlong body deletes", 0, Route{nullptr, {}, Fault::Overlong, 200, 10}, true, true,
       fmt::format("server sent more than the expected {} bytes", n), false, {"-"}},
      {"overlong resumed body deletes", kMiB, Route{nullptr, {}, Fault::Overlong, 200, 10}, true,
       true, fmt::format("server sent more than the expected {} bytes", n), false, {mib}},
      {"no length, size unknown: verification decides", 0, Route{nullptr, {}, Fault::NoLength},
       false, true, "", true, {"-"}},
      {"redirect followed", 0, Route{nullptr, {}, Fault::Redirect, 302, 0, 0, 0ms, "/real"}, true,
       true, "", true, {"-", "-"}},
  };
  // Target of the redirect case. Both of its requests carry no Range, since nothing was kept.
  server_.route("/real", Route{std::make_shared<std::string>(body_)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // std::filesystem::remove returns false for a missing file instead of throwing, so each case
    // starts from exactly its own existing bytes.
    std::filesystem::remove(partial_);
    if (c.existing > 0) write_file(partial_, body_.substr(0, c.existing));
    serve(c.route);
    // Requests from earlier cases stay on the server, so only those made after this count are
    // compared with c.ranges.
    std::size_t before = server_.requests().size();
    auto r = fetch(c.size_known ? std::optional<std::uint64_t>(n) : std::nullopt,
                   c.sha_known ? std::optional<std::string>(digest_) : std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_FALSE(r->cancelled);
      EXPECT_EQ(read_file(partial_), body_);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_EQ(std::filesystem::exists(partial_), c.partial_left);
      // A kept file must hold exactly the seeded prefix, not merely exist.
      if (c.partial_left && c.existing > 0) {
        EXPECT_EQ(read_file(partial_), body_.substr(0, c.existing));
      }
    }
    auto all = ranges();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              c.ranges);
  }
}

TEST_F(DownloadTest, RangeNotSatisfiableWithOnlyAChecksumVerifiesThePartialFile) {
  write_file(partial_, body_);
  // A full file with only a checksum known: the client asks for "bytes=2097275-", and the 416
  // answer leads to hashing what is on disk.
  serve(Route{nullptr, {}, Fault::None});  // the server answers 416 past the end
  auto r = fetch(std::nullopt, digest_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(ranges(), std::vector<std::string>{fmt::format("bytes={}-", body_.size())});
  auto all = events_.all();
  // No progress event is expected, since no body bytes arrive.
  ASSERT_EQ(all.size(), 2u) << "no progress, only verification";
  EXPECT_TRUE(std::holds_alternative<VerificationCompleted>(all[1]));
}

TEST_F(DownloadTest, ShortBodyKeepsWhatArrivedForTheNextAttempt) {
  // The server drops the last 1000 bytes, so 2097275 - 1000 = 2096275 bytes reach the file, and
  // they are kept for the next attempt.
  serve(Route{nullptr, {}, Fault::ShortBody, 200, 1000});
  auto r = fetch(body_.size(), digest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DownloadError::Kind::Client);
  EXPECT_EQ(read_file(partial_), body_.substr(0, body_.size() - 1000));

  // A second attempt, from another URL, resumes it.
  server_.route("/mirror", Route{std::make_shared<std::string>(body_)});
  // The resume depends only on the file on disk, not on the URL, so a different route continues it
  // with "bytes=2096275-".
  auto again = download_with_resume(context_, server_.url("/mirror"), partial_, body_.size(),
                                    digest_, cancel_, events_.sink());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(server_.requests().back().header("range"),
            fmt::format("bytes={}-", body_.size() - 1000));
  EXPECT_EQ(read_file(partial_), body_);
}

TEST_F(DownloadTest, BodyEndingEarlyWithoutALengthIsIncomplete) {
  // The body is cut to 5000 bytes with no length header. Unlike ShortBody, the test expects the
  // file to be deleted and the error to name both byte counts.
  server_.route("/m.gguf", Route{std::make_shared<std::string>(body_.substr(0, 5000)), {},
                                 Fault::NoLength});
  auto r = fetch(body_.size(), digest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            fmt::format("download incomplete: expected {} bytes, got 5000", body_.size()));
  EXPECT_FALSE(std::filesystem::exists(partial_));
}

// With no length and no expected size, every report carries total 0 and 0 %, while downloaded
// still reaches 2097275.
TEST_F(DownloadTest, UnknownTotalReportsZero) {
  serve(Route{nullptr, {}, Fault::NoLength});
  auto r = fetch(std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  for (const auto& p : events_.progress()) {
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(p.percentage, 0.0);
  }
  EXPECT_EQ(events_.progress().back().downloaded, body_.size());
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
  // A redirect to a non-HTTP scheme must fail as a Client error before any file is created.
  server_.route("/to-file", Route{nullptr, {}, Fault::Redirect, 302, 0, 0, 0ms, "file:///etc/hostname"});
  auto redirected = download_with_resume(context_, server_.url("/to-file"), partial_, std::nullopt,
                                         std::nullopt, cancel_, events_.sink());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind(), DownloadError::Kind::Client);
  EXPECT_FALSE(std::filesystem::exists(partial_));

  // The same scheme given directly is refused in the same way.
  auto direct = download_with_resume(context_, "file:///etc/hostname", partial_, std::nullopt,
                                     std::nullopt, cancel_, events_.sink());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), DownloadError::Kind::Client);
  EXPECT_FALSE(std::filesystem::exists(partial_));
}

TEST_F(DownloadTest, ConnectionRefusedIsTheClientsError) {
  // The server is built only for its URL and destroyed at once, so nothing listens there when the
  // download connects.
  HttpServer* gone = new HttpServer();
  std::string url = gone->url("/m.gguf");
  delete gone;
  write_file(partial_, body_.substr(0, 10));
  auto r = download_with_resume(context_, url, partial_, body_.size(), digest_, cancel_, events_.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DownloadError::Kind::Client);
  // The error text must name the host it tried.
  EXPECT_THAT(r.error().display(), HasSubstr("127.0.0.1"));
  // A connection failure leaves the 10 kept bytes untouched.
  EXPECT_EQ(read_file(partial_), body_.substr(0, 10));
}

// ---- Deadlines, ticks and cancellation on an injected clock -----------------

// Through the proxy a person's environment names, the proxy's answer to the
// request for a tunnel is never taken for the server's: a refusal says so
// with the proxy's status, and a tunnel that opens and then breaks says what
// broke.
TEST_F(DownloadTest, TheProxysAnswerToTheTunnelIsNotTheServers) {
  // The only listener is the proxy; the ProxyEnvironment object directs the client's HTTPS traffic
  // through it.
  HttpServer proxy;
  testing::ProxyEnvironment through(proxy.url(""));
  const std::string server = "127.0.0.1:9";  // never reached: only the proxy answers
  struct Case {
    testing::Reply answer;
    DownloadError::Kind kind;
    std::optional<std::string> text;  // none: the transfer's own text, not a status
  };
  // A 200 to CONNECT with an empty body: the tunnel opens, but nothing behind it completes the
  // transfer.
  testing::Reply opened = testing::Reply::text(200, "");
  opened.reason = "Connection established";
  const Case cases[] = {
      {testing::Reply::text(403, "blocked"), DownloadError::Kind::ProxyRefused,
       "proxy refused the connection: HTTP 403 Forbidden"},
      {testing::Reply::text(407, "who are you"), DownloadError::Kind::ProxyRefused,
       "proxy refused the connection: HTTP 407 Proxy Authentication Required"},
      {opened, DownloadError::Kind::Client, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    Route refusing;
    refusing.replies = {c.answer};
    // Routes on the proxy are keyed by the CONNECT target, so each case replaces the single reply
    // the proxy gives.
    proxy.route(server, refusing);
    const std::size_t asked = proxy.requests().size();
    auto r = download_with_resume(context_, "https://" + server + "/m.gguf", partial_, body_.size(), digest_,
                                  cancel_, events_.sink());
    ASSERT_FALSE(r);
    ASSERT_EQ(proxy.requests().size(), asked + 1);
    EXPECT_EQ(proxy.requests().back().method, "CONNECT");
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
    if (c.text) {
      EXPECT_EQ(r.error().display(), *c.text);
    } else {
      // For a tunnel that opened, the error must come from the transfer and must not present a
      // status code.
      EXPECT_THAT(r.error().display(), ::testing::Not(HasSubstr("HTTP")));
    }
    EXPECT_FALSE(std::filesystem::exists(partial_));
    EXPECT_TRUE(events_.progress().empty());
  }
}

TEST_F(DownloadTest, NoResponseWithinTheLimit) {
  // With the injected clock, the response deadline only passes when the test advances it, not with
  // real time.
  auto clock = std::make_shared<FakeClock>();
  serve(Route{nullptr, {}, Fault::NoAnswer});
  write_file(partial_, body_.substr(0, 100));
  auto result = std::async(std::launch::async, [&] {
    return fetch(body_.size(), digest_, DownloadOptions{.clock = clock});
  });
  // Waits until the request has reached the server, so the clock advances below cannot run before
  // the client starts waiting.
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  clock->advance(59s);
  // 100 ms of real time with the fake clock at 59 s shows the deadline has not fired early.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  clock->advance(1s);
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), fmt::format("no response within 60s from {}", server_.url("/m.gguf")));
  // A missing response neither touches the 100 kept bytes nor emits any event.
  EXPECT_EQ(read_file(partial_), body_.substr(0, 100));
  EXPECT_TRUE(events_.all().empty());
  server_.release();
}

TEST_F(DownloadTest, StallFailsAfterTheLimitWhileTicksKeepReporting) {
  auto clock = std::make_shared<FakeClock>();
  // The server sends 4000 bytes and then holds the connection open without sending more.
  serve(Route{nullptr, {}, Fault::StallAfter, 200, 4000});
  auto result = std::async(std::launch::async, [&] {
    return fetch(body_.size(), digest_, DownloadOptions{.clock = clock});
  });
  ASSERT_TRUE(server_.wait_for_body_bytes(4000, 5s));
  ASSERT_TRUE(events_.wait_for_count(1));
  // Give the client time to take in the 4000 bytes; no report: the clock stood still.
  std::this_thread::sleep_for(100ms);
  // Progress is reported on clock ticks, so with the fake clock stopped the 4000 bytes produce no
  // second event.
  EXPECT_EQ(events_.size(), 1u);

  std::vector<std::optional<double>> speeds;
  // Each simulated second must yield exactly one new report, still at 4000 bytes.
  for (int s = 1; s <= 7; ++s) {
    std::size_t seen = events_.size();
    clock->advance(1s);
    ASSERT_TRUE(events_.wait_for_count(seen + 1)) << "tick at " << s << " s";
    const auto p = events_.progress().back();
    EXPECT_EQ(p.downloaded, 4000u);
    speeds.push_back(p.bytes_per_sec);
  }
  // First tick: one sample, too young for a speed; then the window's oldest
  // sample (at 1 s) holds the full count, so the speed over the pause is 0.
  EXPECT_EQ(speeds[0], std::nullopt);
  EXPECT_EQ(speeds[1], 0.0);
  EXPECT_EQ(speeds[6], 0.0);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);

  // 7 seconds of ticks plus 53 gives the 60 s that the stall error names.
  clock->advance(53s);  // 60 s since the last chunk
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transfer stalled: no data for 60s");
  EXPECT_EQ(read_file(partial_), body_.substr(0, 4000));
  server_.release();
}

TEST_F(DownloadTest, CancelWhileWaitingForTheResponse) {
  serve(Route{nullptr, {}, Fault::NoAnswer});
  write_file(partial_, body_.substr(0, 100));
  auto result = std::async(std::launch::async, [&] { return fetch(body_.size(), digest_); });
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  // The child token is discarded at once; creating it must not cancel cancel_.
  cancel_.child();  // a derived token does not cancel its parent
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  cancel_.cancel();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto r = result.get();
  ASSERT_TRUE(r) << r.error().display();
  // Cancelling is a success with cancelled set, not an error, and the 100 kept bytes remain.
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(read_file(partial_), body_.substr(0, 100));
  EXPECT_TRUE(events_.all().empty());
  server_.release();
}

TEST_F(DownloadTest, CancelDuringTheTransferKeepsThePartialFile) {
  CancelToken parent;
  // The fixture's token is replaced by a child, so this test cancels only through the parent.
  cancel_ = parent.child();
  serve(Route{nullptr, {}, Fault::StallAfter, 200, 3000});
  auto result = std::async(std::launch::async, [&] { return fetch(body_.size(), digest_); });
  ASSERT_TRUE(server_.wait_for_body_bytes(3000, 5s));
  ASSERT_TRUE(events_.wait_for_count(1));
  std::this_thread::sleep_for(50ms);
  std::size_t seen = events_.size();
  parent.cancel();  // reaches the derived token
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto r = result.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->cancelled);
  // Once cancelled, the download must send no further event through the sink.
  EXPECT_EQ(events_.size(), seen) << "no event after the cancellation";
  EXPECT_EQ(read_file(partial_), body_.substr(0, 3000));
  server_.release();
}

TEST_F(DownloadTest, CancellationDuringVerificationHasNoEffect) {
  write_file(partial_, body_);
  // This sink cancels the instant hashing starts. The test expects the hashing to finish anyway,
  // with cancelled still false.
  auto sink = [this](const DownloadEvent& e) {
    if (std::holds_alternative<VerificationStarted>(e)) cancel_.cancel();
  };
  auto r = download_with_resume(context_, server_.url("/m.gguf"), partial_, body_.size(), digest_,
                                cancel_, sink);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->cancelled);
}

TEST_F(DownloadTest, ProgressIsThrottledOnASlowBody) {
  // 40 pieces of 4 KiB, 25 ms apart: about a second of transfer.
  const std::string slow_body = body_.substr(0, 40 * 4096);
  // Fault::Slow sends 40 pieces of 4096 bytes, 25 ms apart.
  server_.route("/m.gguf",
                Route{std::make_shared<std::string>(slow_body), {}, Fault::Slow, 200, 0, 4096, 25ms});
  std::vector<SteadyTime> times;
  std::mutex mu;
  // Timestamps use the real clock, since the throttle under test runs on real time here.
  auto clock = real_clock();
  auto sink = [&](const DownloadEvent& e) {
    if (std::holds_alternative<DownloadProgress>(e)) {
      std::lock_guard lock(mu);
      times.push_back(clock->now());
    }
  };
  auto r = download_with_resume(context_, server_.url("/m.gguf"), partial_, slow_body.size(),
                                sha256_hex(slow_body), cancel_, sink);
  ASSERT_TRUE(r) << r.error().display();
  // At least 4 reports and fewer than 40 rules out both no throttling and reporting only at the
  // end.
  ASSERT_GE(times.size(), 4u) << "reports while the body trickles in";
  EXPECT_LT(times.size(), 40u) << "far fewer reports than chunks";
  // Between the first and the final report, reports are 100 ms apart. The times are taken when
  // the sink runs, which a loaded machine can delay, so only a clearly unthrottled gap (chunks
  // arrive every 25 ms) fails.
  for (std::size_t i = 2; i + 1 < times.size(); ++i) {
    // The threshold of 50 ms sits between the 25 ms chunk gap and the 100 ms throttle, so only an
    // unthrottled gap fails it.
    EXPECT_GE(times[i] - times[i - 1], 50ms) << i;
  }
}

// ---- Pieces -----------------------------------------------------------------

TEST(ContentRange, StartOfTheHeader) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> start;
  };
  // Expected parsing rules: surrounding blanks, a tab and a leading plus are accepted; "bytes"
  // must be lower-case; a start past the largest std::uint64_t, "*", a missing start, an extra
  // token and non-digit bytes all give nullopt; a start with no dash or end is still read.
  const Case cases[] = {
      {"bytes 1048576-2097151/2097152", 1048576},
      {"  bytes   50-99/100 ", 50},
      {"bytes +7-9/10", 7},
      {"bytes\t0-99/100", 0},
      {"bytes 18446744073709551615-", 18446744073709551615ull},
      {"bytes 18446744073709551616-", std::nullopt},
      {"Bytes 1-2/3", std::nullopt},
      {"bytes */100", std::nullopt},
      {"bytes -5", std::nullopt},
      {"bytes 12", 12},
      {"bytes 1 2-3/4", std::nullopt},
      {"bytes 1\x01-2/3", std::nullopt},
      {"bytes \xc3\xa9-2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_range_start(c.value), c.start) << c.value;
}

TEST(SpeedWindowTest, SlidingAverage) {
  SteadyTime t0{};
  // The constructor's count is the starting total, so a first sample of 100 adds nothing and the
  // window stays empty.
  SpeedWindow w(100);
  EXPECT_EQ(w.sample(100, t0), std::nullopt) << "nothing new: nothing stored";
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(w.sample(150, t0), std::nullopt);
  // No speed is given until the oldest kept sample is at least a second old.
  EXPECT_EQ(w.sample(200, t0 + 999ms), std::nullopt) << "oldest sample under a second old";
  ASSERT_TRUE(w.sample(250, t0 + 1s));
  // The oldest kept sample is 150 at t0, so (300 - 150) bytes / 1.5 s = 100.
  EXPECT_DOUBLE_EQ(*w.sample(300, t0 + 1500ms), 100.0);  // (300 - 150) / 1.5

  // One sample a second at 1000 bytes a second: at 10 s the oldest kept sample
  // is the one of 5 s.
  SpeedWindow x(0);
  std::optional<double> speed;
  // After ten seconds the window keeps the samples from 5 s to 10 s: (10000 - 5000) / 5 s = 1000.
  for (int s = 1; s <= 10; ++s) speed = x.sample(static_cast<std::uint64_t>(s) * 1000, t0 + s * 1s);
  ASSERT_TRUE(speed);
  EXPECT_DOUBLE_EQ(*speed, 1000.0);
  EXPECT_EQ(x.size(), 6u) << "samples of 5..10 s";
  // A pause: the speed falls to zero once the window holds only pause samples.
  for (int s = 11; s <= 16; ++s) speed = x.sample(10000, t0 + s * 1s);
  // After six pause samples, the oldest kept sample already holds 10000, so the speed is 0.
  EXPECT_DOUBLE_EQ(*speed, 0.0);
}

TEST(DownloadErrorTexts, Table) {
  std::error_code enoent(ENOENT, std::generic_category());
  // Exact display texts. A status with no standard reason gets a fixed placeholder, and an I/O
  // failure includes the system message and the error number.
  const std::pair<DownloadError, std::string> cases[] = {
      {DownloadError::no_response(60, "http://h/x"), "no response within 60s from http://h/x"},
      {DownloadError::http_status(404), "server returned HTTP 404 Not Found"},
      {DownloadError::http_status(416), "server returned HTTP 416 Range Not Satisfiable"},
      {DownloadError::http_status(299), "server returned HTTP 299 <unknown status code>"},
      {DownloadError::range_not_satisfiable(), "server object ends before the expected size (HTTP 416)"},
      {DownloadError::content_range(0, 50), "server returned Content-Range starting at Some(0), expected 50"},
      {DownloadError::content_range(std::nullopt, 50), "server returned Content-Range starting at None, expected 50"},
      {DownloadError::size_mismatch(7, 9), "server advertises 7 bytes, expected 9"},
      {DownloadError::overflow(9), "server sent more than the expected 9 bytes"},
      {DownloadError::stalled(60), "transfer stalled: no data for 60s"},
      {DownloadError::incomplete(9, 7), "download incomplete: expected 9 bytes, got 7"},
      {DownloadError::corrupt("m"), "Download verification failed for model m: file is corrupt. Please retry."},
      {DownloadError::verify_io("m", enoent),
       "Failed to verify download for model m: No such file or directory (os error 2). Please retry."},
      {DownloadError::verify_panicked("boom"), "SHA256 task panicked: boom"},
  };
  // Each text is compared whole, not by substring.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

TEST(VerifyDownload, UnreadableFileFailsWithoutCompletion) {
  std::vector<DownloadEvent> events;
  // The file cannot be opened, so hashing fails with the I/O text.
  auto r = verify_download([&](const DownloadEvent& e) { events.push_back(e); },
                           "/nonexistent/korva/x.partial", "m", std::string(64, 'a'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Failed to verify download for model m: No such file or directory (os error 2). Please retry.");
  // Only VerificationStarted is sent; a failed verification never emits VerificationCompleted.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<VerificationStarted>(events[0]));
}

TEST(DownloadUiEventTest, PayloadsUnderAContext) {
  DownloadProgress p{"m", 50, 200, 25.0, 12.5};
  DownloadProgressContext plain{"m", std::nullopt, 0};
  // Under the plain context, the payload repeats the progress fields unchanged.
  EXPECT_EQ(download_ui_event(plain, p).name, "model-download-progress");
  EXPECT_EQ(download_ui_event(plain, p).payload.dump(),
            R"({"model_id":"m","downloaded":50,"total":200,"percentage":25.0,"bytes_per_sec":12.5})");

  // The detector fetched ahead of a model: one bar over both files.
  DownloadProgressContext joint{"whisper-small", 1000, 0};
  // A joint total replaces the file's own total: 50 / 1000 = 5 %.
  EXPECT_EQ(download_ui_event(joint, p).payload.dump(),
            R"({"model_id":"whisper-small","downloaded":50,"total":1000,"percentage":5.0,"bytes_per_sec":12.5})");
  DownloadProgressContext after{"whisper-small", std::nullopt, 800};
  // The offset is added to the downloaded count, 800 + 100 = 900 of 1000 = 90 %, and the model id
  // comes from the context, not from the progress event.
  EXPECT_EQ(download_ui_event(after, DownloadProgress{"x", 100, 200, 50.0, std::nullopt}).payload.dump(),
            R"({"model_id":"whisper-small","downloaded":900,"total":1000,"percentage":90.0,"bytes_per_sec":null})");
  // Unknown total: raised to what arrived.
  EXPECT_EQ(download_ui_event(plain, DownloadProgress{"m", 7, 0, 0.0, std::nullopt}).payload.dump(),
            R"({"model_id":"m","downloaded":7,"total":7,"percentage":100.0,"bytes_per_sec":null})");
  // Zero of zero reports 0 % rather than dividing by zero.
  EXPECT_EQ(download_ui_event(plain, DownloadProgress{"m", 0, 0, 0.0, std::nullopt}).payload["percentage"], 0.0);

  auto started = download_ui_event(joint, VerificationStarted{});
  EXPECT_EQ(started.name, "model-verification-started");
  // The verification payload is the context's model id alone, as a JSON string.
  EXPECT_EQ(started.payload.dump(), R"("whisper-small")");
  EXPECT_EQ(download_ui_event(joint, VerificationCompleted{}).name, "model-verification-completed");
}

// Cancellation travels from parent to children, never upward.
TEST(CancelTokenTest, ChildrenAndCallbacks) {
  CancelToken root;
  CancelToken kid = root.child();
  CancelToken grandkid = kid.child();
  int calls = 0;
  root.on_cancel([&] { ++calls; });
  std::uint64_t removed = root.on_cancel([&] { calls += 100; });
  // The callback is removed before any cancel, so its +100 never runs.
  root.remove_callback(removed);

  grandkid.cancel();
  EXPECT_FALSE(kid.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  root.cancel();
  // A second cancel must not run the callbacks again; calls stays at 1.
  root.cancel();
  EXPECT_TRUE(kid.is_cancelled());
  EXPECT_EQ(calls, 1);
  // A callback added to an already-cancelled token runs during the call.
  root.on_cancel([&] { ++calls; });  // runs at once
  EXPECT_EQ(calls, 2);
  // A child created from a cancelled token starts out cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

}  // namespace
}  // namespace korva::catalog
