#include "shortcut/hotkey_manager.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "shortcut/listener.h"

namespace korva::shortcut {

namespace {

// How long the matching thread waits for a key event before it looks at its
// running flag again: the bound on how long a stop takes to be noticed.
constexpr std::chrono::milliseconds kMatchWait{100};

}  // namespace

struct HotkeyManager::Shared {
  std::mutex mu;
  HotkeyTable table;
  std::atomic<bool> running{true};
};

std::string_view hotkey_state_name(HotkeyState state) {
  return state == HotkeyState::Pressed ? "Pressed" : "Released";
}

std::vector<HotkeyEvent> match_key_event(HotkeyTable& table, const KeyEvent& event) {
  // The ids are collected before `active` changes, so one key event yields at
  // most one event per registration.
  std::vector<HotkeyId> hits;
  for (const auto& [id, hotkey] : table.hotkeys) {
    bool held = table.active.contains(id);
    if (event.is_key_down) {
      if (!held && hotkey.key == event.key && modifiers_match(hotkey.modifiers, event.modifiers)) hits.push_back(id);
    } else if (held) {
      bool ends = event.key ? hotkey.key == event.key : !modifiers_match(hotkey.modifiers, event.modifiers);
      if (ends) hits.push_back(id);
    }
  }
  std::vector<HotkeyEvent> out;
  for (HotkeyId id : hits) {
    if (event.is_key_down) {
      table.active.insert(id);
      out.push_back({id, HotkeyState::Pressed, event.at});
    } else {
      table.active.erase(id);
      out.push_back({id, HotkeyState::Released, event.at});
    }
  }
  return out;
}

namespace {

struct MatchingArgs {
  KeyboardListener listener;
  Sender<HotkeyEvent> events;
  std::shared_ptr<HotkeyManager::Shared> shared;
};

void run_matching(MatchingArgs& args) {
  while (args.shared->running.load(std::memory_order_acquire)) {
    auto event = args.listener.recv_timeout(kMatchWait);
    if (!event) {
      if (event.error().kind == HotkeyErrorKind::Timeout) continue;
      break;  // the listener has stopped: no more key events will come
    }
    std::lock_guard lock(args.shared->mu);
    bool receiver_gone = false;
    for (const HotkeyEvent& e : match_key_event(args.shared->table, *event)) {
      if (!args.events.send(e)) {
        receiver_gone = true;
        break;
      }
    }
    if (receiver_gone) break;
  }
}

}  // namespace

std::expected<HotkeyManager, HotkeyError> HotkeyManager::create(std::shared_ptr<platform::KeySource> source,
                                                                HotkeyManagerOptions options) {
  auto blocking = std::make_shared<BlockingHotkeys>();
  auto listener = KeyboardListener::with_blocking(std::move(source), blocking,
                                                  ListenerOptions{options.clock, std::move(options.report)});
  if (!listener) return std::unexpected(listener.error());
  // A manager whose listener has no tap would accept registrations that can
  // never fire; its owner is told instead, so it can use another back-end.
  if (auto ready = listener->wait_ready(options.ready_timeout); !ready) return std::unexpected(ready.error());

  auto [tx, rx] = channel<HotkeyEvent>();
  HotkeyManager manager;
  manager.events_ = std::move(rx);
  manager.shared_ = std::make_shared<Shared>();
  manager.blocking_ = blocking;
  auto args = std::make_shared<MatchingArgs>(MatchingArgs{std::move(*listener), std::move(tx), manager.shared_});
  try {
    manager.thread_ = spawn_thread("pelto-hotkeys", [args]() mutable {
      run_matching(*args);
      // The listener stops here, on the thread that owned it.
      args.reset();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(HotkeyError::of(HotkeyErrorKind::Io, e.what()));
  }
  return manager;
}

HotkeyManager& HotkeyManager::operator=(HotkeyManager&& other) noexcept {
  if (this != &other) {
    stop();
    events_ = std::move(other.events_);
    shared_ = std::move(other.shared_);
    blocking_ = std::move(other.blocking_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

HotkeyManager::~HotkeyManager() { stop(); }

void HotkeyManager::stop() {
  if (shared_) shared_->running.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

std::expected<HotkeyId, HotkeyError> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(shared_->mu);
  HotkeyTable& table = shared_->table;
  for (const auto& [id, existing] : table.hotkeys) {
    if (existing == hotkey)
      return std::unexpected(HotkeyError::of(HotkeyErrorKind::AlreadyRegistered,
                                             fmt::format("{} (id: {})", hotkey_text(hotkey), hotkey_id_debug(id))));
  }
  HotkeyId id{table.next_id++};
  table.hotkeys.emplace(id, hotkey);
  blocking_->add(hotkey);
  return id;
}

std::expected<void, HotkeyError> HotkeyManager::unregister(HotkeyId id) {
  std::lock_guard lock(shared_->mu);
  HotkeyTable& table = shared_->table;
  auto it = table.hotkeys.find(id);
  if (it == table.hotkeys.end()) return std::unexpected(HotkeyError::not_found(id));
  Hotkey removed = it->second;
  table.hotkeys.erase(it);
  blocking_->remove(removed);
  return {};
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() {
  if (!events_) return std::nullopt;
  auto event = events_.try_recv();
  if (!event) return std::nullopt;
  return *event;
}

}  // namespace korva::shortcut
