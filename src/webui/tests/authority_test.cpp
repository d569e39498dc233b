/*
 * Checks the permission authority that build_authority resolves. This covers how many command keys
 * each window label is granted, which services each window may call, the exact texts of refusals,
 * which URL schemes the opener accepts, and which file paths fall inside the scope folders. One
 * authority is built lazily and shared by every test. The file-scope test builds a temporary tree
 * with a symbolic link that points out of the data folder.
 */
#include "webui/authority.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace korva::webui {
namespace {

namespace fs = std::filesystem;

// Built once on first use; a failed build throws, failing the test that first asks for it.
const Authority& authority() {
  static const Authority a = [] {
    auto built = build_authority();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return a;
}

// Only whether the check succeeds matters here, not the key it returns.
bool allows(std::string_view key, std::string_view label) { return authority().check(key, label).has_value(); }

TEST(Authority, ResolvesTheFourPermissionSetsInto153Keys) {
  // 153 distinct keys in all. "main" lacks one of them (the locale command), the overlay lacks
  // four, and picker and popup share a smaller set of 93.
  EXPECT_EQ(authority().allowed().size(), 153u);
  EXPECT_EQ(authority().keys_for("main").size(), 152u);
  EXPECT_EQ(authority().keys_for("recording_overlay").size(), 149u);
  EXPECT_EQ(authority().keys_for("korva_picker").size(), 93u);
  EXPECT_EQ(authority().keys_for("korva_popup").size(), 93u);
  // An unknown label gets no keys rather than an error.
  EXPECT_EQ(authority().keys_for("other").size(), 0u);
  // Program commands are never checked by the authority; only plugin keys are.
  EXPECT_FALSE(Authority::checks_program_commands());
  // The updater is granted to "main" by two sets: two grants, one key.
  EXPECT_EQ(authority().allowed().at("plugin:updater|check").size(), 2u);
}

TEST(Authority, GrantsEachServiceToItsWindows) {
  struct Case {
    std::string_view key;
    bool main, overlay, picker, popup;
  };
  // Each row lists the expected answer for main, overlay, picker and popup in that order.
  const Case cases[] = {
      {"plugin:app|version", true, true, true, true},
      {"plugin:app|shell_version", true, true, true, true},
      {"plugin:event|emit_to", true, true, true, true},
      {"plugin:event|listen", true, true, true, true},
      {"plugin:window|current_monitor", true, true, true, true},
      {"plugin:window|scale_factor", true, true, true, true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", true, true, true, true},
      {"plugin:webview|webview_size", true, true, true, true},
      {"plugin:resources|close", true, true, true, true},
      {"plugin:os|locale", false, false, true, true},
      {"plugin:dialog|open", true, true, false, false},
      {"plugin:dialog|ask", true, true, false, false},
      {"plugin:fs|read_file", true, true, false, false},
      {"plugin:fs|read_dir", true, true, false, false},
      {"plugin:fs|read_text_file_lines_next", true, true, false, false},
      {"plugin:store|get_store", true, true, false, false},
      {"plugin:updater|download_and_install", true, true, false, false},
      {"plugin:process|restart", true, true, false, false},
      {"plugin:opener|open_url", true, true, false, false},
      {"plugin:opener|reveal_item_in_dir", true, true, false, false},
      {"plugin:global-shortcut|unregister_all", true, true, false, false},
      {"plugin:macos-permissions|request_input_monitoring_permission", true, true, false, false},
      {"plugin:autostart|enable", true, false, false, false},
      {"plugin:autostart|is_enabled", true, false, false, false},
      // Refused everywhere.
      {"plugin:window|set_size", false, false, false, false},
      {"plugin:window|hide", false, false, false, false},
      {"plugin:window|show", false, false, false, false},
      {"plugin:webview|create_webview_window", false, false, false, false},
      {"plugin:app|set_app_theme", false, false, false, false},
      {"plugin:os|platform", false, false, false, false},
      {"plugin:fs|write_file", false, false, false, false},
      {"plugin:fs|mkdir", false, false, false, false},
      {"plugin:opener|open_path", false, false, false, false},
      {"plugin:global-shortcut|register_all", false, false, false, false},
      {"plugin:clipboard-manager|read_text", false, false, false, false},
      {"plugin:log|log", false, false, false, false},
      {"plugin:nothing|at_all", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allows(c.key, "main"), c.main) << c.key;
    EXPECT_EQ(allows(c.key, "recording_overlay"), c.overlay) << c.key;
    EXPECT_EQ(allows(c.key, "korva_picker"), c.picker) << c.key;
    EXPECT_EQ(allows(c.key, "korva_popup"), c.popup) << c.key;
    // Labels are matched exactly: an unknown label, one in a different case, or an empty label is
    // refused every key.
    EXPECT_FALSE(allows(c.key, "other")) << c.key;
    EXPECT_FALSE(allows(c.key, "Main")) << c.key;
    EXPECT_FALSE(allows(c.key, "")) << c.key;
  }
}

TEST(Authority, RefusesMalformedKeysWithTheirOwnText) {
  for (std::string_view key : {"plugin:os|", "plugin:|locale", "plugin:os", "plugin:os|locale|x", "plugin:OS|locale",
                               "plugin:os|locale ", "plugin: os|locale", "Plugin:os|locale", "plugin:os:locale",
                               "plugin:os|lo-cale", "plugin:"}) {
    // "korva_popup" is granted "plugin:os|locale", so each refusal here can only come from the
    // key's form: case, spaces, extra or missing parts, or a hyphen inside the command name.
    auto r = authority().check(key, "korva_popup");
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().kind, AuthorityError::Kind::MalformedKey) << key;
    EXPECT_EQ(r.error().display(), fmt::format("malformed plugin command `{}`", key));
  }
  // A well-formed key the window is not granted gives a different message, which names the window.
  auto refused = authority().check("plugin:os|locale", "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "`plugin:os|locale` is not allowed in window `main`");
  // A hyphen is accepted in a service name even though it was refused in a command name above.
  EXPECT_EQ(parse_plugin_key("plugin:global-shortcut|is_registered"), (PluginKey{"global-shortcut", "is_registered"}));
}

TEST(Authority, OpensOnlyMailPhoneAndWebAddresses) {
  // Scope patterns come back in their declared order.
  EXPECT_EQ(authority().opener_scope(), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://Example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+3581234", true},
      {"file:///x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"http:example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"//example.org", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(authority().check_url(url, "main").has_value(), ok) << url;
}

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps runs that happen at the same time apart; leftovers
    // from an earlier run are removed first.
    root_ = fs::temp_directory_path() / ("korva-webui-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (auto d : {"data/recordings/2024", "resources/icons", "documents"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "documents" / "letter.txt") << "x";
    // data/docs is a symbolic link into documents, so a path under data/docs leads outside the
    // scope.
    fs::create_symlink(root_ / "documents", root_ / "data" / "docs");
    dirs_ = {root_ / "resources", root_ / "data"};
  }
  void TearDown() override { fs::remove_all(root_); }
  // Every check is made for the "main" window.
  bool readable(const fs::path& p) { return authority().check_fs_path(p, dirs_, "main").has_value(); }

  fs::path root_;
  ScopeDirs dirs_;
};

TEST_F(FsScope, AdmitsTheDataAndResourceFoldersAndNothingElse) {
  EXPECT_EQ(authority().fs_scope(),
            (std::vector<std::string>{"$RESOURCE", "$RESOURCE/**", "$APPDATA", "$APPDATA/**/*"}));
  EXPECT_TRUE(readable(root_ / "data"));
  // The file need not exist; take.wav is never created, yet the path is admitted.
  EXPECT_TRUE(readable(root_ / "data" / "settings_store.json"));
  EXPECT_TRUE(readable(root_ / "data" / "recordings" / "2024" / "take.wav"));
  EXPECT_TRUE(readable(root_ / "resources"));
  EXPECT_TRUE(readable(root_ / "resources" / "icons" / "tray_idle.png"));

  EXPECT_FALSE(readable(root_ / "documents" / "letter.txt"));
  // The ".." is resolved before the prefix test, so the path lands in documents and is refused.
  EXPECT_FALSE(readable(root_ / "data" / ".." / "documents" / "letter.txt"));
  EXPECT_FALSE(readable(root_ / "data" / "docs" / "letter.txt"));  // a link out of the folder
  // The prefix comparison works on whole path components, not on characters.
  EXPECT_FALSE(readable(root_ / "database"));                        // a name that starts like "data"
  EXPECT_FALSE(readable("data/settings_store.json"));                // relative
  EXPECT_FALSE(readable("/etc/passwd"));
  auto r = authority().check_fs_path(root_ / "documents" / "letter.txt", dirs_, "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuthorityError::Kind::ForbiddenPath);
}

TEST(ScopeGlobs, StarStaysInOneComponentAndDoubleStarSpansAny) {
  struct Case {
    std::string_view pattern, path;
    bool matches;
  };
  const Case cases[] = {
      {"/a/**", "/a", true},          {"/a/**", "/a/b/c", true},    {"/a/**/*", "/a", false},
      {"/a/**/*", "/a/b", true},      {"/a/**/*", "/a/b/c", true},  {"/a/*", "/a/b/c", false},
      {"/a/*.wav", "/a/x.wav", true}, {"/a/*.wav", "/a/x.mp3", false}, {"/a", "/a/b", false},
      {"/a/**/c", "/a/c", true},      {"/a/**/c", "/a/b/b/c", true}, {"/a/**/c", "/a/b/d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  EXPECT_TRUE(url_matches("https://*", "https://a/b"));
  EXPECT_FALSE(url_matches("https://*", "http://a"));
}

}  // namespace
}  // namespace korva::webui
