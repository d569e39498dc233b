/*
 * Connects the settings store to the shell. A document adapter lets the settings store open and
 * read the shell's key-value files. SettingsState owns that adapter, the system settings and the
 * SettingsStore built over them, and free functions reach that state through the application
 * handle. manage_settings must run before any direct read, because settings_state stops the
 * process when the state is absent. The reader and writer factories each capture one shared
 * SettingsLink, which looks the state up on every call through a weak handle and keeps the store's
 * memory. Calls made after the state is gone then fall back to the last known settings instead of
 * stopping.
 */
#include "settings/app_state.h"
#include "settings/weak_settings.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace korva::settings {

namespace {

// Forwards each document call to the shell store it shares ownership of, so that store stays alive
// for as long as this document does.
class ShellDocument final : public KeyValueDocument {
 public:
  explicit ShellDocument(std::shared_ptr<shell::Store> store) : store_(std::move(store)) {}
  std::optional<nlohmann::json> get(std::string_view key) override { return store_->get(key); }
  void set(std::string_view key, nlohmann::json value) override { store_->set(std::string(key), std::move(value)); }
  // The erase result is dropped because the document interface reports nothing about whether the
  // key existed.
  void erase(std::string_view key) override { (void)store_->erase(key); }
  // Names the file to report as damaged. That is the set-aside copy when the store moved a bad
  // file aside, and the store's own path when the file could not be read; every other load state
  // gives nothing.
  std::optional<std::filesystem::path> damaged_file() const override {
    switch (store_->load_state()) {
      case shell::StoreLoad::SetAside: return store_->set_aside_path();
      case shell::StoreLoad::Unreadable: return store_->path();
      default: return std::nullopt;
    }
  }

 private:
  std::shared_ptr<shell::Store> store_;
};

// What a reader or writer of the settings holds: the application weakly (a
// strong handle in its managed state would keep it alive for good) and the
// memory of its settings store, so that a thread of a take that outlives the
// end of the run acts on the settings the person had rather than on defaults.
class SettingsLink {
 public:
  // Takes the memory at once when the state already exists, so a link whose application is gone
  // before its first call still has settings to fall back to.
  explicit SettingsLink(const shell::App& app) : app_(app.downgrade()) {
    if (auto state = app.try_state<SettingsState>()) memory_ = state->store().memory();
  }

  // The settings state while the application runs; null once it has let go
  // of its state or is gone. A lookup before the state was put in place stops
  // the process, as a direct read does.
  std::shared_ptr<SettingsState> running() {
    // The strong handle keeps the application alive while its state is looked up.
    shell::App alive = app_.lock();
    if (!alive) return nullptr;
    auto state = alive.try_state<SettingsState>();
    if (!state) {
      // A live application without the state is fatal only if the state was never put in place.
      // Once the state has been released at the end of the run, null is returned and callers use
      // the remembered settings.
      if (!alive.state_released()) shell::fatal("settings read before the settings state was put in place");
      return nullptr;
    }
    std::lock_guard lock(mu_);
    // Fills in the memory on the first successful lookup when the link was made before
    // manage_settings ran. The mutex guards the memory against links used on other threads.
    if (!memory_) memory_ = state->store().memory();
    return state;
  }

  // The settings last read or written; the defaults when nothing was.
  AppSettings last_settings() {
    auto memory = last_memory();
    // No memory and a memory holding no record both lead to a default-constructed AppSettings.
    std::optional<AppSettings> last = memory ? memory->settings() : std::nullopt;
    return last ? std::move(*last) : AppSettings{};
  }
  bool last_retention_chosen() {
    auto memory = last_memory();
    // False when nothing was remembered, so a link without memory reports retention as not chosen.
    return memory && memory->retention_chosen();
  }

 private:
  // Copies the shared pointer under the lock, so the caller reads from the memory without holding
  // mu_.
  std::shared_ptr<const SettingsMemory> last_memory() {
    std::lock_guard lock(mu_);
    return memory_;
  }

  shell::WeakApp app_;
  std::mutex mu_;
  // Null until the state has been seen once, either at construction or in running(); it is only
  // touched under mu_.
  std::shared_ptr<const SettingsMemory> memory_;
};

}  // namespace

// A failure to open is passed on as the shell's own error text; on success the store is wrapped in
// a ShellDocument.
std::expected<std::shared_ptr<KeyValueDocument>, std::string> ShellKeyValueStores::open(
    const std::filesystem::path& path) {
  auto store = service_.open(path);
  if (!store) return std::unexpected(store.error());
  return std::make_shared<ShellDocument>(std::move(*store));
}

// store_ is built from stores_ and *system_, so both must be declared, and therefore constructed,
// before it. system must not be null, since it is dereferenced here.
SettingsState::SettingsState(shell::StoreService& service, std::shared_ptr<platform::SystemSettings> system,
                             const ApiKeyProtection& keys,
                             std::function<std::vector<CatalogModelLanguages>()> catalog_models)
    : stores_(service),
      system_(std::move(system)),
      store_(stores_, *system_, keys, process_language_facts(*system_, std::move(catalog_models))) {}

void manage_settings(const shell::App& app, std::shared_ptr<platform::SystemSettings> system,
                     const ApiKeyProtection& keys,
                     std::function<std::vector<CatalogModelLanguages>()> catalog_models) {
  // Returns early when a state is already managed, so a second call keeps the first store and
  // discards its own arguments.
  if (app.try_state<SettingsState>()) return;
  app.manage(std::make_shared<SettingsState>(app.stores(), std::move(system), keys, std::move(catalog_models)));
}

SettingsState& settings_state(const shell::App& app) {
  auto state = app.try_state<SettingsState>();
  // Both absences stop the process; the two checks only choose the message.
  if (!state && app.state_released()) shell::fatal("settings read after the application let go of its state");
  if (!state) shell::fatal("settings read before the settings state was put in place");
  return *state;
}

// Unlike SettingsLink::running, a live application without the state yields null here instead of
// stopping the process.
std::shared_ptr<SettingsState> running_settings(const shell::WeakApp& app) {
  shell::App alive = app.lock();
  return alive ? alive.try_state<SettingsState>() : nullptr;
}

// These direct calls go through settings_state, so using them before manage_settings, or after the
// state is released, stops the process.
AppSettings get_settings(const shell::App& app) { return settings_state(app).store().get_settings(); }

void write_settings(const shell::App& app, AppSettings settings) {
  settings_state(app).store().write_settings(std::move(settings));
}

AppSettings update_settings(const shell::App& app, const std::function<void(AppSettings&)>& change) {
  return settings_state(app).store().update_settings(change);
}

std::function<AppSettings()> settings_reader(const shell::App& app) {
  // All copies of the returned function share one link, so memory filled in by one call serves
  // every later call. When the state is gone, the function returns the last remembered settings or
  // the defaults.
  return [link = std::make_shared<SettingsLink>(app)] {
    if (auto state = link->running()) return state->store().get_settings();
    return link->last_settings();
  };
}

std::function<void(const SettingsChange&)> settings_writer(const shell::App& app) {
  // Once the application or its state is gone the change is dropped silently; the updated record
  // from the store is discarded either way.
  return [link = std::make_shared<SettingsLink>(app)](const SettingsChange& change) {
    if (auto state = link->running()) (void)state->store().update_settings(change);
  };
}

std::function<bool()> retention_chosen_reader(const shell::App& app) {
  // Falls back in the same way as the settings reader: false when no memory was ever taken.
  return [link = std::make_shared<SettingsLink>(app)] {
    if (auto state = link->running()) return state->store().retention_chosen();
    return link->last_retention_chosen();
  };
}

std::function<void(const SettingsChange&)> retention_chooser(const shell::App& app) {
  // Works like settings_writer but records the change through choose_retention; it does nothing
  // once the state is gone.
  return [link = std::make_shared<SettingsLink>(app)](const SettingsChange& change) {
    if (auto state = link->running()) (void)state->store().choose_retention(change);
  };
}

std::expected<AppSettings, std::string> try_update_settings(
    const shell::App& app, const std::function<std::expected<void, std::string>(AppSettings&)>& change) {
  return settings_state(app).store().try_update_settings(change);
}

AppSettings get_settings_logged(const shell::App& app) { return settings_state(app).store().get_settings_logged(); }

}  // namespace korva::settings
