/*
 * Loads, changes and saves the memory record in an application store opened for each operation,
 * and announces changes. update() is the one read-modify-write path: under lock_ it loads the
 * stored record, applies the change and saves it, so writers through the same object run one after
 * another. A stored value that cannot be read is copied aside before it is overwritten, and if
 * that copy fails the save is abandoned so the value survives. Dependencies arrive in MemoryDeps;
 * for_app wires them to a live application through weak handles.
 */
#include "crosslang/memory_store.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/portable_data.h"
#include "crosslang/language_tags.h"
#include "shell/undecodable_value.h"

namespace korva::crosslang {

ConversationMemory::ConversationMemory(MemoryDeps deps) : deps_(std::move(deps)) {
  // Only the clock and portable directory get defaults; open_store and system must be supplied,
  // since loading and the language helpers call them unchecked.
  if (!deps_.clock) deps_.clock = real_clock();
  if (!deps_.portable_dir) deps_.portable_dir = [] { return portable_data_dir(); };
}

std::shared_ptr<ConversationMemory> ConversationMemory::for_app(const shell::App& app,
                                                                std::shared_ptr<platform::SystemSettings> system) {
  // The memory is managed state of the application: a strong handle here would
  // keep the application alive for ever.
  MemoryDeps deps;
  deps.open_store = [weak = app.downgrade()](const std::filesystem::path& path)
      -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    shell::App live = weak.lock();
    // Once the application has ended, load falls back to empty memory and save logs and returns.
    if (!live) return std::unexpected(std::string("the application has ended"));
    return live.stores().open(path);
  };
  deps.portable_dir = [] { return portable_data_dir(); };
  deps.emit_changed = [weak = app.downgrade()] {
    shell::App live = weak.lock();
    if (!live) return;
    // A failed announcement is only logged; the saved change stands.
    if (auto sent = live.emit(kMemoryChangedEvent, nullptr); !sent)
      log::warn(kConversationTarget, "korva: could not announce the memory change: {}", sent.error().display());
  };
  deps.system = std::move(system);
  deps.clock = real_clock();
  return std::make_shared<ConversationMemory>(std::move(deps));
}

std::filesystem::path ConversationMemory::store_path() const {
  // Without a portable directory the bare file name is used, leaving the location to the store.
  if (auto dir = deps_.portable_dir()) return *dir / kMemoryStoreFile;
  return std::filesystem::path(kMemoryStoreFile);
}

bool ConversationMemory::keep_if_unreadable(const shell::Store& store, const nlohmann::json& value) const {
  // True means the caller may overwrite: the value reads, or a copy was kept, or none was needed;
  // false only when keeping a copy failed.
  if (read_memory(value)) return true;
  auto kept = shell::keep_undecodable_value(store, kMemoryKey, value, deps_.clock->wall_now());
  if (!kept) {
    log::warn(kConversationTarget, "korva: the stored memory cannot be read and no copy of it could be kept: {}",
              kept.error());
    return false;
  }
  // When the result holds no path, nothing was copied and nothing is logged.
  if (*kept) {
    log::warn(kConversationTarget, "korva: the stored memory cannot be read; kept a copy in {}, using empty memory",
              kept->value().string());
  }
  return true;
}

KorvaData ConversationMemory::load() const {
  auto store = deps_.open_store(store_path());
  if (!store) {
    log::warn(kConversationTarget, "korva: store unavailable, using empty memory");
    return {};
  }
  std::optional<nlohmann::json> value = (*store)->get(kMemoryKey);
  // A missing key is a fresh memory and is not logged.
  if (!value) return {};
  if (auto data = read_memory(*value)) return std::move(*data);
  // The result is ignored here; load returns empty memory either way.
  keep_if_unreadable(**store, *value);
  return {};
}

void ConversationMemory::save(const KorvaData& data) const {
  auto store = deps_.open_store(store_path());
  if (!store) {
    log::warn(kConversationTarget, "korva: could not save memory: {}", store.error());
    return;
  }
  auto value = serialize(data);
  if (!value) {
    log::warn(kConversationTarget, "korva: could not serialize memory: {}", value.error().display());
    return;
  }
  // The stored value is re-read at save time so an unreadable one is copied aside before being
  // replaced.
  if (std::optional<nlohmann::json> stored = (*store)->get(kMemoryKey); stored && !keep_if_unreadable(**store, *stored)) {
    log::warn(kConversationTarget, "korva: could not save memory: {}",
              "the stored memory cannot be read and could not be copied aside, so it is left in place");
    return;
  }
  (*store)->set(std::string(kMemoryKey), std::move(*value));
}

void ConversationMemory::update(const std::function<void(KorvaData&)>& change) {
  // The lock covers load, change and save; callers announce afterwards, outside the lock.
  std::lock_guard lock(lock_);
  KorvaData data = load();
  change(data);
  save(data);
}

void ConversationMemory::emit_changed() const {
  if (deps_.emit_changed) deps_.emit_changed();
}

void ConversationMemory::remember_detected_language(const ConversationKey& key, std::string_view language) {
  bool changed = false;
  update([&](KorvaData& data) {
    changed = data.set_conversation_language(key, language, ConversationLanguageSource::Detected, now_seconds());
  });
  // Announced only when the record actually changed, after update has released the lock.
  if (changed) emit_changed();
}

bool ConversationMemory::note_defaults_applied() {
  bool first = false;
  update([&](KorvaData& data) {
    // True only for the first call against a stored record; later calls still load and save.
    first = !data.defaults_applied;
    data.defaults_applied = true;
  });
  return first;
}

std::int64_t ConversationMemory::now_seconds() const {
  // Truncated to whole seconds since the epoch.
  return std::chrono::duration_cast<std::chrono::seconds>(deps_.clock->wall_now().time_since_epoch()).count();
}

std::string ConversationMemory::system_language() const { return crosslang::system_language(*deps_.system); }

std::string ConversationMemory::effective_user_language(const KorvaData& data) const {
  return crosslang::effective_user_language(data, *deps_.system);
}

}  // namespace korva::crosslang
