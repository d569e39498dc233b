// Test support of the history: a scratch data folder, a manager over fake
// services (settings in memory, events recorded, a fake wall clock), the
// history's log lines, and direct SQL on the database.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "history/manager.h"
#include "history/schema.h"

namespace korva::history::testing {

namespace fs = std::filesystem;

// The history's log lines as "LEVEL message".
class HistoryLog {
 public:
  // The memory sink is registered on construction and removed in the destructor, so lines are
  // captured only while this object lives; lines() keeps just those whose target is kLogTarget.
  HistoryLog() : sink_(std::make_shared<log::MemorySink>()), id_(log::add_sink(sink_)) {}
  ~HistoryLog() { log::remove_sink(id_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines())
      if (l.target == kLogTarget) out.push_back(fmt::format("{} {}", log::level_name(l.level), l.message));
    return out;
  }
  // has() needs a whole line to match exactly, while mentions() accepts any line that contains the
  // part.
  bool has(std::string_view line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool mentions(std::string_view part) const {
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // clear() empties the sink, dropping captured lines from every target, not only the history's.
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<log::MemorySink> sink_;
  int id_;
};

// What the manager's services did.
struct FakeServices {
  // Every service lambda and take_events lock mu before reading or changing settings,
  // retention_chosen, events or fail_emit.
  std::mutex mu;
  settings::AppSettings settings;
  bool retention_chosen = true;  // false: defaults of a reset nobody has answered yet
  std::vector<std::string> events;  // compact JSON, member order kept
  bool fail_emit = false;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

  // The lambdas capture this, so the FakeServices must outlive the returned services and any
  // manager holding them.
  HistoryServices make(const fs::path& data_dir) {
    HistoryServices s;
    s.resolve_data_dir = [data_dir]() -> std::expected<fs::path, std::string> { return data_dir; };
    s.get_settings = [this] {
      std::lock_guard lock(mu);
      // Hands back a copy of the settings taken under the lock.
      return settings;
    };
    s.update_settings = [this](const std::function<void(settings::AppSettings&)>& change) {
      std::lock_guard lock(mu);
      change(settings);
    };
    s.retention_chosen = [this] {
      std::lock_guard lock(mu);
      return retention_chosen;
    };
    // Unlike update_settings, this applies the change and also marks the retention as chosen.
    s.choose_retention = [this](const std::function<void(settings::AppSettings&)>& change) {
      std::lock_guard lock(mu);
      change(settings);
      retention_chosen = true;
    };
    s.emit_update = [this](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mu);
      // While fail_emit is set, emits fail and their payloads are not recorded.
      if (fail_emit) return std::unexpected(std::string("the window is gone"));
      events.push_back(payload.dump());
      return {};
    };
    // The clock is shared, not copied, so setting the time after make() still affects the manager.
    s.clock = clock;
    return s;
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mu);
    // Returns the recorded events and empties the list, so each check sees only what happened
    // since the last call.
    return std::exchange(events, {});
  }
};

inline fs::path scratch_dir(std::string_view what) {
  // The process id and a counter make each name unique across processes and calls. Leftovers are
  // removed, and callers create the folder themselves.
  static std::atomic<int> n{0};
  fs::path dir = fs::temp_directory_path() / fmt::format("korva-history-{}-{}-{}", what, ::getpid(), n++);
  fs::remove_all(dir);
  return dir;
}

// Runs SQL on a database file outside the manager (fixtures and checks).
inline void run_sql(const fs::path& db, std::string_view sql) {
  auto c = Connection::open(db);
  // ASSERT in a void helper returns from this helper only; the calling test keeps running, though
  // it is marked failed.
  ASSERT_TRUE(c) << c.error().display();
  auto r = c->execute(sql);
  ASSERT_TRUE(r) << r.error().display() << " in " << sql;
}
// The first column of every row, as text ("NULL" for null).
inline std::vector<std::string> query_column(const fs::path& db, std::string_view sql) {
  std::vector<std::string> out;
  auto c = Connection::open(db);
  EXPECT_TRUE(c);
  if (!c) return out;
  auto s = c->prepare(sql);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  if (!s) return out;
  // A step error ends the loop the same way as having no more rows.
  while (s->step().value_or(false)) {
    // The column is read as optional text first, then as an integer, and "?" is written when
    // neither read succeeds.
    if (auto t = s->optional_text(0)) {
      out.push_back(t->value_or("NULL"));
    } else if (auto i = s->integer(0)) {
      out.push_back(std::to_string(*i));
    } else {
      out.push_back("?");
    }
  }
  return out;
}
inline std::string query_one(const fs::path& db, std::string_view sql) {
  auto rows = query_column(db, sql);
  return rows.empty() ? std::string("<none>") : rows.front();
}

inline void write_file(const fs::path& path, std::string_view text = "RIFF") {
  std::ofstream(path, std::ios::binary) << text;
}

// A data folder with a manager over fake services.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = scratch_dir("data");
    // The wall clock is fixed at 1,750,000,000 seconds before any manager is opened.
    services_.clock->set_wall(WallTime(std::chrono::seconds(1'750'000'000)));
  }
  void TearDown() override { fs::remove_all(data_); }

  // Tests can prepare the database before calling this; on success the new manager replaces
  // manager_.
  HistoryManager& open() {
    auto m = HistoryManager::create(services_.make(data_));
    EXPECT_TRUE(m) << (m ? "" : m.error().display());
    if (m) manager_ = *m;
    return *manager_;
  }
  fs::path db() const { return data_ / "history.db"; }
  fs::path recordings() const { return data_ / "recordings"; }

  // A dictation row saved through the manager.
  HistoryEntry save(std::string file_name, std::int64_t timestamp, bool saved = false,
                    std::optional<std::string> source_name = std::nullopt) {
    // Only the file name, timestamp, saved flag, text and source name are set. When saving fails,
    // a test failure is recorded and a default entry is returned.
    HistoryEntry e;
    e.file_name = std::move(file_name);
    e.timestamp = timestamp;
    e.saved = saved;
    e.transcription_text = "text";
    e.source_name = std::move(source_name);
    auto r = manager_->save_transcription(e);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r.value_or(HistoryEntry{});
  }

  fs::path data_;
  FakeServices services_;
  std::shared_ptr<HistoryManager> manager_;
};

}  // namespace korva::history::testing
