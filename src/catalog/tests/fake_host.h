// A scripted stand-in for the managers behind the model commands, recording
// what the commands did.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog/model_commands.h"

namespace korva::catalog {

// Sets only id, name and downloaded state; every other field keeps ModelInfo's default.
inline ModelInfo model(std::string id, std::string name, bool downloaded = true) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.is_downloaded = downloaded;
  return m;
}

// The fake's list order, close to the model manager's (whose own order,
// models::compare_models, is tested with the manager): its rank table by id,
// then recommended first, accuracy and speed descending (NaN last), name
// ascending. Stable.
inline void sort_model_list(std::vector<ModelInfo>& models) {
  // Ids in the table rank 1 to 4 in table order. Any other id gets the largest size_t, so unranked
  // models come after all ranked ones and are ordered by the later keys.
  auto rank = [](const std::string& id) -> std::size_t {
    static constexpr std::array<std::string_view, 4> kRanks{"parakeet-ultra", "whisper-large-v3-turbo",
                                                            "canary-180m-flash", "whisper-small"};
    for (std::size_t i = 0; i < kRanks.size(); ++i)
      if (kRanks[i] == id) return i + 1;
    return std::numeric_limits<std::size_t>::max();
  };
  // A three-way compare for descending order, where -1 puts a first. NaN sorts after any number
  // and two NaNs tie: (0.9, NaN) gives -1, (NaN, 0.5) gives 1.
  auto compare_desc = [](float a, float b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a > b ? -1 : (a < b ? 1 : 0);
  };
  std::stable_sort(models.begin(), models.end(), [&](const ModelInfo& a, const ModelInfo& b) {
    std::size_t ra = rank(a.id), rb = rank(b.id);
    if (ra != rb) return ra < rb;
    // Recommended first: this returns true only when a is recommended and b is not.
    if (a.is_recommended != b.is_recommended) return a.is_recommended;
    if (int c = compare_desc(a.accuracy_score, b.accuracy_score); c != 0) return c < 0;
    if (int c = compare_desc(a.speed_score, b.speed_score); c != 0) return c < 0;
    return a.name < b.name;
  });
}

// Each override either reads a public field a test set or writes a field a test checks afterwards.
class FakeHost : public ModelHost {
 public:
  bool file_transcribing() const override { return transcribing; }
  // Test-and-set on loading: a second try while it is set fails, as when a load is already
  // running.
  bool try_begin_loading() override {
    if (loading) return false;
    loading = true;
    return true;
  }
  void end_loading() override {
    loading = false;
    // Counted so tests can tell whether a refused switch gave back a flag it had taken.
    ++loading_released;
  }
  // Checks on each call that the loading flag is held and the selection is already stored.
  // during_load runs before the outcome, so a test can write settings mid-load. On load_error,
  // loaded keeps its earlier value.
  std::expected<void, std::string> load_model(const std::string& id) override {
    loads.push_back(id);
    EXPECT_TRUE(loading) << "loads run under the loading flag";
    EXPECT_EQ(stored.selected_model, id) << "the selection is stored before the load";
    if (during_load) during_load();
    if (load_error) return std::unexpected(*load_error);
    loaded = id;
    return {};
  }
  std::optional<std::string> current_model() const override { return loaded; }
  void raise_model_load_failed(const std::string& id, const std::string& error) override {
    notices.push_back(id + ": " + error);
  }
  settings::AppSettings get_settings() override { return stored; }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) override {
    // Another writer's change that lands after the caller's own read.
    if (concurrent_change) concurrent_change(stored);
    change(stored);
    ++writes;
  }
  std::optional<ModelInfo> get_model_info(const std::string& id) const override {
    auto it = registry.find(id);
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ModelInfo> get_available_models() const override {
    std::vector<ModelInfo> out;
    for (const auto& [id, m] : registry) out.push_back(m);
    sort_model_list(out);
    return out;
  }
  std::filesystem::path models_dir() const override { return dir; }
  bool cancel_registered_download(const std::string& id) override {
    // Records every id, token or not; the return says whether a download was registered.
    cancelled.push_back(id);
    return tokens.contains(id);
  }
  void clear_downloading(const std::string& id) override {
    if (auto it = registry.find(id); it != registry.end()) it->second.is_downloading = false;
  }
  void update_download_status() override { ++status_updates; }
  void auto_select_model() override { ++auto_selects; }
  std::atomic<bool>& rescan_in_progress() override { return rescanning; }
  Registry copy_registry() const override { return registry; }
  std::expected<void, std::string> scan_models_dir(Registry& models) override {
    // Throws before any model is added. dir_error, by contrast, is returned after found_in_dir has
    // been merged in.
    if (scan_throws) throw std::runtime_error("disk on fire");
    for (const auto& m : found_in_dir) models.emplace(m.id, m);
    if (dir_error) return std::unexpected(*dir_error);
    return {};
  }
  void scan_hf_cache(Registry& models) override {
    for (const auto& m : found_in_cache) models.emplace(m.id, m);
  }
  std::size_t merge_new_models(Registry models) override {
    std::size_t added = 0;
    // emplace leaves an existing entry untouched, so only ids new to the registry are counted and
    // a known model keeps its record.
    for (auto& [id, m] : models) added += registry.emplace(id, m).second ? 1 : 0;
    return added;
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // Stores compact JSON text so tests can compare exact strings.
    events.emplace_back(std::string(event), payload.dump());
  }

  bool transcribing = false;
  bool loading = false;
  int loading_released = 0;
  std::optional<std::string> load_error;
  std::function<void()> during_load;
  std::vector<std::string> loads;
  std::optional<std::string> loaded;
  std::vector<std::string> notices;
  settings::AppSettings stored;
  std::function<void(settings::AppSettings&)> concurrent_change;
  int writes = 0;
  Registry registry;
  // A path that does not exist, so nothing touches a real folder unless a test sets one.
  std::filesystem::path dir = "/nonexistent";
  std::set<std::string> tokens;
  std::vector<std::string> cancelled;
  int status_updates = 0;
  int auto_selects = 0;
  std::atomic<bool> rescanning{false};
  bool scan_throws = false;
  std::optional<std::string> dir_error;
  std::vector<ModelInfo> found_in_dir, found_in_cache;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace korva::catalog
