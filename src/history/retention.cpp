// The retention clean-up: only unkept dictations (saved = 0, no source file)
// are ever removed, by count or by age as the settings say at that moment,
// and only once the person has chosen them. What a retention would remove is
// also asked at the start, before any clean-up, of defaults that stand in for
// a retention the person did not choose.
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "history/manager.h"
#include "history/schema.h"

namespace korva::history {

namespace {

// The age limit in seconds of a retention period by age; none for the others.
std::optional<std::int64_t> age_limit_secs(settings::RecordingRetentionPeriod period) {
  using P = settings::RecordingRetentionPeriod;
  switch (period) {
    case P::Days3: return 3 * 86400;
    case P::Weeks2: return 14 * 86400;
    case P::Months3: return 90 * 86400;
    default: return std::nullopt;
  }
}

HistoryResult<std::vector<Candidate>> read_candidates(Statement& s) {
  std::vector<Candidate> out;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = s.integer(0);
    if (!id) return std::unexpected(id.error());
    auto name = s.text(1);
    if (!name) return std::unexpected(name.error());
    out.push_back({*id, std::move(*name)});
  }
}

}  // namespace

HistoryResult<std::vector<Candidate>> HistoryManager::retention_candidates(const settings::AppSettings& settings) const {
  const settings::RecordingRetentionPeriod period = settings.recording_retention_period;
  if (period == settings::RecordingRetentionPeriod::Never) return std::vector<Candidate>{};

  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  if (period == settings::RecordingRetentionPeriod::PreserveLimit) {
    auto s = c->prepare(
        "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND source_name IS NULL "
        "ORDER BY timestamp DESC");
    if (!s) return std::unexpected(s.error());
    auto candidates = read_candidates(*s);
    if (!candidates) return std::unexpected(candidates.error());
    // The newest `limit` stay.
    const std::uint64_t limit = settings.history_limit;
    if (candidates->size() <= limit) return std::vector<Candidate>{};
    candidates->erase(candidates->begin(), candidates->begin() + static_cast<std::ptrdiff_t>(limit));
    return candidates;
  }

  auto now = std::chrono::duration_cast<std::chrono::seconds>(services_.clock->wall_now().time_since_epoch()).count();
  std::int64_t cutoff = static_cast<std::int64_t>(now) - *age_limit_secs(period);
  auto s = c->prepare(
      "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND source_name IS NULL AND timestamp < ?1");
  if (!s) return std::unexpected(s.error());
  if (auto b = s->bind(1, cutoff); !b) return std::unexpected(b.error());
  return read_candidates(*s);
}

HistoryResult<void> HistoryManager::cleanup_old_entries() const {
  // Settings the person never chose (defaults after a reset) delete nothing:
  // their limit may be far below the one the person had.
  if (services_.retention_chosen && !services_.retention_chosen()) {
    log::debug(kLogTarget, "History retention waits until a history limit or retention period is chosen");
    return {};
  }
  const settings::AppSettings settings = services_.get_settings();
  auto candidates = retention_candidates(settings);
  if (!candidates) return std::unexpected(candidates.error());
  auto removed = delete_entries(*candidates);
  if (!removed) return std::unexpected(removed.error());
  if (*removed > 0) {
    if (settings.recording_retention_period == settings::RecordingRetentionPeriod::PreserveLimit)
      log::debug(kLogTarget, "Cleaned up {} old history entries by count", *removed);
    else
      log::debug(kLogTarget, "Cleaned up {} old history entries based on retention period", *removed);
  }
  return {};
}

HistoryResult<std::uint64_t> HistoryManager::delete_entries(const std::vector<Candidate>& candidates) const {
  if (candidates.empty()) return std::uint64_t{0};
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  auto s = c->prepare("DELETE FROM transcription_history WHERE id = ?1");
  if (!s) return std::unexpected(s.error());
  std::uint64_t removed = 0;
  for (const Candidate& candidate : candidates) {
    s->reset();
    if (auto b = s->bind(1, candidate.id); !b) return std::unexpected(b.error());
    if (auto r = s->step(); !r) return std::unexpected(r.error());
    if (remove_recording(candidate.file_name, candidate.id, Removal::Retention)) ++removed;
  }
  return removed;
}

}  // namespace korva::history
