#include "platform/linux/system_settings_linux.h"

#include <algorithm>

#include "base/env.h"

namespace korva::platform::linux_impl {

namespace {

bool is_plain_locale(std::string_view tag) { return tag.empty(); }

std::optional<std::string> non_empty(const LinuxSystemSettings::EnvLookup& getenv, const char* name) {
  auto v = getenv(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

std::string language_tag_from_locale(std::string_view locale) {
  std::size_t cut = locale.find_first_of(".@");
  std::string tag(locale.substr(0, cut));
  if (tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

LinuxSystemSettings::LinuxSystemSettings(DesktopTheme desktop_theme)
    : getenv_([](const char* name) { return env_get(name); }), desktop_theme_(std::move(desktop_theme)) {}

LinuxSystemSettings::LinuxSystemSettings(EnvLookup getenv, DesktopTheme desktop_theme)
    : getenv_(std::move(getenv)), desktop_theme_(std::move(desktop_theme)) {}

std::vector<std::string> LinuxSystemSettings::display_languages() {
  // The messages locale as gettext picks it; LANGUAGE adds a preference list
  // ahead of it, but only when the locale itself is not the plain C locale.
  std::string locale_tag;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = non_empty(getenv_, name)) {
      locale_tag = language_tag_from_locale(*v);
      break;
    }
  }
  std::vector<std::string> out;
  auto add = [&out](std::string tag) {
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  if (!is_plain_locale(locale_tag)) {
    if (auto list = non_empty(getenv_, "LANGUAGE")) {
      std::string_view rest = *list;
      while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        add(language_tag_from_locale(rest.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
  }
  add(locale_tag);
  return out;
}

std::expected<std::vector<std::string>, std::string> LinuxSystemSettings::preferred_languages() {
  // The locale environment is the only preference list this system keeps.
  return display_languages();
}

std::optional<bool> LinuxSystemSettings::light_theme() {
  // GTK_THEME overrides the desktop's theme for every GTK program started
  // with it, this one included.
  auto theme = non_empty(getenv_, "GTK_THEME");
  if (!theme) return desktop_theme_ ? desktop_theme_() : std::nullopt;
  std::string lower = *theme;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // "Adwaita:dark" selects the dark variant; "Adwaita-dark" names a dark theme.
  return lower.find("dark") == std::string::npos;
}

}  // namespace korva::platform::linux_impl
