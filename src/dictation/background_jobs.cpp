/*
 * Adapts the running application to the transcription library's job port and sets up the single
 * job runner. AppJobHost keeps only a weak handle and locks it on each call, so once the
 * application has ended each port method returns an error, returns nullopt or does nothing.
 * manage_transcription_jobs requires the transcription manager and the history, starts the jobs'
 * thread, and then manages both the jobs and a canceller that holds them weakly.
 * close_transcription_jobs stops the jobs with a bounded wait.
 */
#include "dictation/background_jobs.h"

#include "feedback/notices.h"
#include "feedback/tray.h"
#include "history/commands.h"
#include "history/manager.h"
#include "ipc/events.h"
#include "dictation/post_process.h"
#include "online/llm_client.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "transcription/manager.h"

namespace korva::dictation {

namespace {

// This is a one-to-one mapping. The trailing return covers a value outside the three enumerators,
// such as an integer cast to the enum, by treating it as Idle.
transcription::DictationActivity activity_of(feedback::TrayActivity activity) {
  switch (activity) {
    case feedback::TrayActivity::Idle: return transcription::DictationActivity::Idle;
    case feedback::TrayActivity::Recording: return transcription::DictationActivity::Recording;
    case feedback::TrayActivity::Transcribing: return transcription::DictationActivity::Transcribing;
  }
  return transcription::DictationActivity::Idle;
}

// Holds the application weakly: the jobs live in its managed state.
class AppJobHost final : public transcription::JobHost {
 public:
  explicit AppJobHost(shell::WeakApp app) : app_(std::move(app)) {}

  // Fails with a message either when the application has ended or when the typed-event emit fails,
  // in which case the emit error's display text is returned.
  std::expected<void, std::string> emit_job(const transcription::TranscriptionJob& job) override {
    shell::App app = app_.lock();
    if (!app) return std::unexpected(std::string("the application has ended"));
    auto sent = ipc::emit_typed(app, ipc::TypedEventKind::TranscriptionJob, transcription::to_json(job));
    if (!sent) return std::unexpected(sent.error().display());
    return {};
  }

  std::optional<transcription::DictationActivity> dictation_activity() override {
    shell::App app = app_.lock();
    if (!app) return std::nullopt;
    auto tray = app.try_state<feedback::TrayIcon>();
    if (!tray) return std::nullopt;
    // The activity is read while the tray's sync lock is held, and the lock is released at the end
    // of the statement.
    feedback::TrayActivity activity = feedback::lock_tray_sync(tray->sync())->activity;
    return activity_of(activity);
  }

  void sync_tray() override {
    if (shell::App app = app_.lock()) feedback::sync_tray(app);
  }

  void raise_file_transcription_failed(const std::string& error) override {
    if (shell::App app = app_.lock())
      feedback::raise_notice(app, feedback::make_notice(feedback::NoticeCode::FileTranscriptionFailed,
                                                        feedback::NoticeSource::File, error));
  }
  void raise_file_post_process_failed() override {
    if (shell::App app = app_.lock())
      feedback::raise_notice(
          app, feedback::make_notice(feedback::NoticeCode::FilePostProcessFailed, feedback::NoticeSource::File));
  }
  void clear_file_notice() override {
    if (shell::App app = app_.lock()) feedback::clear_notice(app, feedback::NoticeSource::File, std::nullopt);
  }

  // The result is {text, prompt, fell_back}. Without an application it is {none, none, requested},
  // so a requested post-process is reported as having fallen back and an unrequested one as not.
  transcription::JobPostProcessing post_process(const std::string& text, bool requested) override {
    shell::App app = app_.lock();
    if (!app) return {std::nullopt, std::nullopt, requested};
    PostProcessDeps deps;
    deps.client = app.try_state<online::LlmClient>();
    // Read through a reader, so that a job the end of the run did not wait
    // for does not stop the process once the application has let go of its
    // state: made then, the reader answers the defaults, and with no client
    // left the post-processing falls back to the transcript.
    deps.get_settings = settings::settings_reader(app);
    auto outcome = post_process_with_timeout(deps, text, requested);
    // Without an abandon question there is always an outcome.
    if (!outcome) return {std::nullopt, std::nullopt, requested};
    // The three fields are copied straight from the post-processing outcome.
    return {outcome->post_processed_text, outcome->post_process_prompt, outcome->post_process_fell_back};
  }

 private:
  shell::WeakApp app_;
};

// Deleting an entry cancels its job; the port does not keep the jobs alive.
class JobsCanceller final : public history::EntryJobCanceller {
 public:
  explicit JobsCanceller(std::weak_ptr<transcription::TranscriptionJobs> jobs) : jobs_(std::move(jobs)) {}
  // Once the jobs are destroyed the lock fails, and deleting an entry then cancels nothing.
  void cancel(std::int64_t entry_id) override {
    if (auto jobs = jobs_.lock()) jobs->cancel(entry_id);
  }

 private:
  std::weak_ptr<transcription::TranscriptionJobs> jobs_;
};

}  // namespace

std::shared_ptr<transcription::JobHost> app_job_host(const shell::App& app) {
  // Downgrading the handle means the host, which the jobs own, does not keep the application
  // alive.
  return std::make_shared<AppJobHost>(app.downgrade());
}

std::expected<std::shared_ptr<transcription::TranscriptionJobs>, std::string> manage_transcription_jobs(
    const shell::App& app) {
  transcription::JobsDeps deps;
  deps.host = app_job_host(app);
  deps.transcription = app.try_state<transcription::TranscriptionManager>();
  deps.history = app.try_state<history::HistoryManager>();
  // Both checks run before anything is created or managed, so a failure leaves the managed state
  // unchanged.
  if (!deps.transcription) return std::unexpected(std::string("the transcription manager is not running"));
  if (!deps.history) return std::unexpected(std::string("the history is not available"));
  auto jobs = std::make_shared<transcription::TranscriptionJobs>(std::move(deps));
  // If the thread fails to start, the jobs are never managed and are destroyed on return.
  if (auto started = jobs->start(); !started) return std::unexpected(std::move(started.error()));
  app.manage(jobs);
  // Managed under the history's port type, so the history finds the canceller by that interface
  // rather than by the concrete class.
  app.manage<history::EntryJobCanceller>(std::make_shared<JobsCanceller>(jobs));
  return jobs;
}

void close_transcription_jobs(const shell::App& app, std::chrono::milliseconds wait) {
  // Without managed jobs this does nothing; otherwise `wait` bounds how long stop may block.
  if (auto jobs = app.try_state<transcription::TranscriptionJobs>()) jobs->stop(wait);
}

}  // namespace korva::dictation
