// The members shared by every copy of a TranscriptionManager handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "transcription/cleanup.h"
#include "transcription/live.h"
#include "transcription/manager.h"

namespace korva::transcription {

// The in-process language detector together with the file it was loaded from; unload_requested is
// atomic, so it can be read or set without taking mu.
struct DetectorSlot {
  std::mutex mu;
  std::unique_ptr<LoadedLanguageDetector> detector;
  std::filesystem::path path;
  std::atomic<bool> unload_requested{false};
};

struct ManagerState {
  ManagerDeps deps;
  std::shared_ptr<Engine> engine;
  // Mutable so that const members of the manager can lock it.
  mutable std::mutex current_mu;
  std::optional<std::string> current_model;
  // Atomic, so it can be read and updated without taking any of the state's mutexes.
  std::atomic<std::uint64_t> last_activity_ms{0};
  std::atomic<bool> watcher_shutdown{false};
  std::mutex watcher_mu;
  std::condition_variable watcher_cv;
  std::thread watcher;
  // Used with std::call_once, this flag lets the watcher's stop run at most once for the whole
  // state, however many handles end.
  std::once_flag watcher_stopped;
  mutable std::mutex loading_mu;
  bool is_loading = false;
  std::condition_variable loading_done;
  std::atomic<bool> reload_requested{false};
  std::atomic<bool> file_transcribing{false};
  DetectorSlot language_detector;
  // The clean-up's indexes and patterns, rebuilt when its settings change.
  CleanupRulesCache cleanup_rules;
  // Shared live-stream state, kept here so that every copy of the handle sees the same stream.
  LiveShared live;
};

}  // namespace korva::transcription
