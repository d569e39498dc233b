// The conversation memory's home and its one lock. The record lives only in
// the key "data" of the store file "korva.json" (the portable data folder's
// when portable mode is on, else the application data folder's): every use
// loads it afresh and every change is one critical section under the memory
// lock (load, change, save), announced afterwards with "korva://memory-changed".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "crosslang/memory_record.h"
#include "platform/system_settings.h"
#include "shell/app.h"
#include "shell/store.h"

namespace korva::crosslang {

inline constexpr std::string_view kMemoryStoreFile = "korva.json";
inline constexpr std::string_view kMemoryKey = "data";
inline constexpr std::string_view kMemoryChangedEvent = "korva://memory-changed";
inline constexpr std::string_view kConversationTarget = "korva_app_lib::korva::conversation";

struct MemoryDeps {
  // Opens the store of a path; a bare file name lands in the application data folder.
  std::function<std::expected<std::shared_ptr<shell::Store>, std::string>(const std::filesystem::path&)> open_store;
  // The portable data folder, none outside portable mode; asked at every load and save.
  std::function<std::optional<std::filesystem::path>()> portable_dir;
  // Announces "korva://memory-changed" to every window; its failure only logs.
  std::function<void()> emit_changed;
  // The system's languages, asked each time the system language is needed.
  std::shared_ptr<platform::SystemSettings> system;
  std::shared_ptr<Clock> clock;  // none: the real clock
};

class ConversationMemory {
 public:
  explicit ConversationMemory(MemoryDeps deps);
  // Over the application's store service, the recorded portable folder and
  // the application's events.
  static std::shared_ptr<ConversationMemory> for_app(const shell::App& app,
                                                     std::shared_ptr<platform::SystemSettings> system);

  // "korva.json" in the portable data folder, or the bare name.
  std::filesystem::path store_path() const;

  // The stored memory, or the empty one when the store cannot be opened, holds
  // no "data" or holds one that cannot be read. An unreadable value is first
  // copied aside once (see shell/undecodable_value.h), with a warning. Takes no lock.
  KorvaData load() const;
  // Stores the whole record under "data". Failures are logged, never
  // returned. An unreadable stored value that could not be copied aside is
  // never replaced.
  void save(const KorvaData& data) const;

  // One change of the memory: under the memory lock, load, `change`, save
  // (whether or not anything changed), release. Announces nothing.
  void update(const std::function<void(KorvaData&)>& change);
  // "korva://memory-changed"; call after update() has returned.
  void emit_changed() const;

  // Records a language detected in a conversation (never over a chosen one;
  // a new conversation is inserted); announces it when the memory changed.
  void remember_detected_language(const ConversationKey& key, std::string_view language);
  // The start-up step, once per start: marks the first-run defaults as
  // applied (saved every time) and tells whether they had not been before,
  // in which case the caller applies them. Announces nothing.
  bool note_defaults_applied();

  // Whole Unix seconds (UTC) now.
  std::int64_t now_seconds() const;
  std::string system_language() const;
  std::string effective_user_language(const KorvaData& data) const;

 private:
  // False when `value` (the stored "data") cannot be read and no copy of it
  // could be kept, so it must not be replaced.
  bool keep_if_unreadable(const shell::Store& store, const nlohmann::json& value) const;

  MemoryDeps deps_;
  std::mutex lock_;  // the memory lock: held from a writer's load to the end of its save
};

}  // namespace korva::crosslang
