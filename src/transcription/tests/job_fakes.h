// Stand-ins for the background jobs' neighbours: the application port and a
// history in a scratch folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/manager.h"
#include "transcription/job_host.h"

namespace korva::transcription::testing {

// Records everything the jobs tell the application, in one ordered list of
// lines shared with the history's update events ("history added 3").
class FakeJobHost final : public JobHost {
 public:
  // The job is recorded before fail_emit is consulted, so a failed emit still shows in jobs and
  // lines; the flag changes only the result returned.
  std::expected<void, std::string> emit_job(const TranscriptionJob& job) override {
    std::lock_guard lock(mu);
    jobs.push_back(job);
    lines.push_back("job " + to_json(job).dump());
    if (fail_emit) return std::unexpected(std::string("no window"));
    return {};
  }
  std::optional<DictationActivity> dictation_activity() override {
    // on_activity receives the running read count, starting at 1, so a test can change state at a
    // chosen read. It runs while mu is held, so it must not call note, set_activity, lines_now or
    // jobs_now.
    std::lock_guard lock(mu);
    ++activity_reads;
    if (on_activity) on_activity(activity_reads);
    return activity;
  }
  // tray_syncs is atomic and is counted without taking the lock.
  void sync_tray() override { ++tray_syncs; }
  void raise_file_transcription_failed(const std::string& error) override { note("notice failed " + error); }
  void raise_file_post_process_failed() override { note("notice post-process"); }
  void clear_file_notice() override { note("notice cleared"); }
  JobPostProcessing post_process(const std::string& text, bool requested) override {
    // The call is noted first, and during_post_process runs whether or not post-processing was
    // requested. An unrequested call returns an empty result without reading post_answer.
    note(std::string("post-process ") + (requested ? "requested" : "not requested"));
    if (during_post_process) during_post_process();
    if (!requested) return {};
    // With an answer, the result carries the prompt "Fix it" and false. Without one, text and
    // prompt are empty and the flag is true, which the job reports as a failed post-processing.
    return post_answer ? JobPostProcessing{post_answer, "Fix it", false} : JobPostProcessing{{}, {}, true};
    (void)text;
  }

  // The host's own callbacks and the history's update events both append here, so lines keeps a
  // single interleaved order.
  void note(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> lines_now() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<TranscriptionJob> jobs_now() {
    std::lock_guard lock(mu);
    return jobs;
  }
  void set_activity(std::optional<DictationActivity> a) {
    std::lock_guard lock(mu);
    activity = a;
  }

  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<TranscriptionJob> jobs;
  std::optional<DictationActivity> activity;  // none: no tray
  std::function<void(int reads)> on_activity;  // called under the lock
  int activity_reads = 0;
  std::atomic<int> tray_syncs{0};
  bool fail_emit = false;
  std::optional<std::string> post_answer;  // none: a requested post-processing fails
  std::function<void()> during_post_process;
};

// A history over a scratch folder whose update events join the host's lines.
struct ScratchHistory {
  std::filesystem::path dir;
  std::shared_ptr<history::HistoryManager> manager;

  explicit ScratchHistory(std::shared_ptr<FakeJobHost> host) {
    // Uses the same pid-and-test-name scheme as the other scratch folders, and starts from an
    // empty folder.
    dir = std::filesystem::temp_directory_path() /
          ("korva-jobs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    history::HistoryServices s;
    s.resolve_data_dir = [d = dir]() -> std::expected<std::filesystem::path, std::string> { return d; };
    s.get_settings = [] { return settings::AppSettings{}; };
    s.update_settings = [](const auto&) {};
    // Each history update becomes "history <action> <id>" in the host's lines. The payload must
    // carry entry.id as an integer, because get<std::int64_t> throws otherwise.
    s.emit_update = [host](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
      host->note("history " + payload.value("action", std::string()) + " " +
                 std::to_string(payload["entry"]["id"].get<std::int64_t>()));
      return {};
    };
    auto m = history::HistoryManager::create(std::move(s));
    // A manager that cannot be created throws, so the test fails while it is being set up.
    if (!m) throw std::runtime_error(m.error().display());
    manager = *m;
  }
  ~ScratchHistory() {
    manager.reset();
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder is already gone.
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path recordings() const { return manager->recordings_dir(); }
  // Every file name in the recordings folder.
  std::vector<std::string> recording_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(recordings())) out.push_back(e.path().filename().string());
    // Sorting keeps comparisons independent of the directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
  }
  history::HistoryEntry entry(std::int64_t id) const {
    auto e = manager->get_entry_by_id(id);
    // Both a lookup error and a missing entry throw, so a caller either gets an entry or fails.
    if (!e || !*e) throw std::runtime_error("no entry");
    return **e;
  }
};

}  // namespace korva::transcription::testing
