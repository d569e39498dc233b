// The background transcription jobs inside the application: their port over
// this application's typed events, tray, notices and post-processing (all of
// which live above the transcription library), and the one TranscriptionJobs
// with its "transcription-jobs" thread. The IPC harness and the windowed
// start-up build it here, after the transcription manager and the history.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "shell/app.h"
#include "transcription/job_host.h"
#include "transcription/jobs.h"

namespace korva::dictation {

// "transcription-job" through the typed-event registry; the dictation activity
// and the refresh of the managed tray (none without a tray); the notices of
// source "file"; post-processing with the settings' provider and prompt under
// its 60 s limit.
std::shared_ptr<transcription::JobHost> app_job_host(const shell::App& app);

// Creates the one TranscriptionJobs over the managed transcription manager and
// history, starts its thread, and manages it (commands take it as "jobs")
// together with the history's cancel port, so that deleting an entry cancels
// its job. Fails, managing nothing, without a transcription manager or a
// history, or when the thread cannot be started ("Failed to start the
// transcription job thread: …").
std::expected<std::shared_ptr<transcription::TranscriptionJobs>, std::string> manage_transcription_jobs(
    const shell::App& app);

// The end of a run: drops the waiting jobs, cancels the running one and waits
// at most `wait` for the thread. Does nothing when no jobs are managed.
void close_transcription_jobs(const shell::App& app, std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace korva::dictation
