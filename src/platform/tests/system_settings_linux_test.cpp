#include <gtest/gtest.h>

#include <map>

#include "platform/linux/system_settings_linux.h"

namespace korva::platform::linux_impl {
namespace {

LinuxSystemSettings with_env(std::map<std::string, std::string> env) {
  return LinuxSystemSettings([env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(LinuxSystemSettings, LanguagesFromTheLocaleEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, {}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE@euro"}}, {"de-DE"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LC_ALL", "zh_TW.UTF-8"}}, {"zh-TW"}},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fi:sv_FI::en_GB"}}, {"fi", "sv-FI", "en-GB"}},
      {{{"LANG", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "it_IT"}}, {"it-IT"}},
  };
  for (const Case& c : cases) {
    auto system = with_env(c.env);
    EXPECT_EQ(system.display_languages(), c.languages);
    EXPECT_EQ(system.preferred_languages().value(), c.languages);
  }
}

TEST(LinuxSystemSettings, ThemeFromGtkTheme) {
  EXPECT_EQ(with_env({}).light_theme(), std::nullopt);
  EXPECT_EQ(with_env({{"GTK_THEME", ""}}).light_theme(), std::nullopt);
  EXPECT_EQ(with_env({{"GTK_THEME", "Adwaita:dark"}}).light_theme(), std::optional<bool>(false));
  EXPECT_EQ(with_env({{"GTK_THEME", "Adwaita-Dark"}}).light_theme(), std::optional<bool>(false));
  EXPECT_EQ(with_env({{"GTK_THEME", "Adwaita"}}).light_theme(), std::optional<bool>(true));
}

}  // namespace
}  // namespace korva::platform::linux_impl
