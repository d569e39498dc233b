#include "dictation/window_integrity.h"

#include <optional>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::dictation {

std::string ForegroundIntegrity::debug_form() const {
  switch (kind) {
    case Kind::Level: return fmt::format("Level({})", level);
    case Kind::Denied: return "Denied";
    case Kind::Unknown: return "Unknown";
  }
  return "Unknown";
}

ForegroundIntegrity foreground_integrity(platform::Foreground& foreground) {
  auto window = foreground.foreground_window();
  if (!window || !window->pid) return {};
  auto identity = foreground.process_identity(*window->pid);
  if (identity) return {ForegroundIntegrity::Kind::Level, identity->privilege_level};
  if (identity.error().kind == platform::ProcessQueryError::Kind::AccessDenied)
    return {ForegroundIntegrity::Kind::Denied, 0};
  log::debug(kUtilsTarget, "Couldn't read the focused window's integrity level: {}", identity.error().display());
  return {};
}

bool focused_window_integrity(platform::Foreground& foreground) {
  // Where privilege does not stop simulated keys (X11), a root-owned or
  // unreadable process is no reason to report a paste that went out as blocked.
  if (!foreground.privilege_refuses_input()) return false;
  // An unreadable own level leaves only a refused look as proof of elevation.
  std::optional<std::uint32_t> own;
  if (auto level = foreground.own_privilege_level()) own = *level;
  const ForegroundIntegrity outcome = foreground_integrity(foreground);
  log::debug(kUtilsTarget, "Integrity levels: foreground {}, korva {}", outcome.debug_form(),
             own ? std::to_string(*own) : std::string("unknown"));
  switch (outcome.kind) {
    case ForegroundIntegrity::Kind::Denied: return true;
    case ForegroundIntegrity::Kind::Level: return own && outcome.level > *own;
    case ForegroundIntegrity::Kind::Unknown: return false;
  }
  return false;
}

}  // namespace korva::dictation
