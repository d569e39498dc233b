/*
 * Exercises ApiKeyProtection: round trips through the marked protected form, the empty key
 * returned for texts that cannot be unprotected, the unchanged return of unmarked plain keys, and
 * how an unusable key file keeps keys out of the stored settings JSON. It also checks where the
 * default user key file is placed from the environment. Each test uses its own temporary
 * directory, so key files never leak between tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "settings/defaults.h"
#include "settings/json_form.h"
#include "settings/tests/test_support.h"

namespace korva::settings {
namespace {

using testing::Env;
using testing::TempDir;

TEST(ApiKeyProtection, RoundTripWithAFreshUserKey) {
  TempDir dir;
  std::filesystem::path key_file = dir.path() / "cfg" / "korva" / "user.key";
  // Neither the key file nor its folders exist yet; the stat below shows that the first protect
  // created them.
  ApiKeyProtection keys(key_file);
  auto stored = keys.protect("sk-live-123");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("korva-protected:v1:"));
  EXPECT_EQ(stored->find("sk-live-123"), std::string::npos);
  EXPECT_EQ(keys.unprotect(*stored), "sk-live-123");
  // A fresh nonce each time.
  EXPECT_NE(*keys.protect("sk-live-123"), *stored);

  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // Owner read/write only, and exactly 32 bytes of key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Another instance on the same file reads the same user key.
  EXPECT_EQ(ApiKeyProtection(key_file).unprotect(*stored), "sk-live-123");
}

TEST(ApiKeyProtection, UnreadableMarkedTextsGiveTheEmptyKey) {
  TempDir dir;
  ApiKeyProtection mine(dir.path() / "a" / "user.key");
  ApiKeyProtection other(dir.path() / "b" / "user.key");
  std::string stored = *mine.protect("sk-1");
  EXPECT_EQ(other.unprotect(stored), "");  // another account's store; the key file does not even exist
  (void)other.protect("x");                // now it does, with another key
  EXPECT_EQ(other.unprotect(stored), "");
  std::string damaged = stored;
  // Always changes the character three from the end, to 'B' if it was 'A' and to 'A' otherwise, so
  // the damaged text differs from the original.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(mine.unprotect(damaged), "");
  // Bad base64 and an empty payload behind the marker both give the empty key.
  EXPECT_EQ(mine.unprotect("korva-protected:v1:not base64!"), "");
  EXPECT_EQ(mine.unprotect("korva-protected:v1:"), "");
  // Unmarked texts are plain keys from older stores.
  EXPECT_EQ(mine.unprotect("sk-plain"), "sk-plain");
  EXPECT_EQ(mine.unprotect(""), "");
  EXPECT_EQ(*mine.protect(""), "");
}

TEST(ApiKeyProtection, UnusableKeyFileStoresNothingInClear) {
  TempDir dir;
  std::filesystem::path key_file = dir.path() / "user.key";
  // Five bytes cannot serve as a user key, so protect refuses with nullopt.
  std::ofstream(key_file) << "short";
  ApiKeyProtection keys(key_file);
  EXPECT_EQ(keys.protect("sk-1"), std::nullopt);

  Env env;
  AppSettings s = get_default_settings(env.system, {});
  s.post_process_api_keys.entries["openai"] = "sk-1";
  nlohmann::json stored = to_json_value(s, keys);
  // An unprotectable key is stored as the empty string, never in clear.
  EXPECT_EQ(stored["post_process_api_keys"]["openai"], "");
  EXPECT_EQ(stored.dump().find("sk-1"), std::string::npos);
}

TEST(ApiKeyProtection, StoredFormHoldsOnlyProtectedKeys) {
  Env env;
  AppSettings s = get_default_settings(env.system, {});
  s.post_process_api_keys.entries["openai"] = "sk-openai-key";
  nlohmann::json stored = to_json_value(s, env.keys);
  const auto& keys = stored["post_process_api_keys"];
  for (const auto& [provider, text] : keys.items()) {
    if (provider == "openai") {
      EXPECT_TRUE(text.get<std::string>().starts_with("korva-protected:v1:"));
    } else {
      // Providers without a key are stored as empty strings.
      EXPECT_EQ(text, "") << provider;
    }
  }
  EXPECT_EQ(stored.dump().find("sk-openai-key"), std::string::npos);
  // The response carries the plain key.
  EXPECT_EQ(to_response_json(s)["post_process_api_keys"]["openai"], "sk-openai-key");

  // env.ctx() reads with env.keys, the same protection that wrote the record.
  auto back = from_json_value(stored, env.ctx());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->post_process_api_keys.entries.at("openai"), "sk-openai-key");
  // A plain key from an older store reads unchanged.
  stored["post_process_api_keys"]["groq"] = "gsk-plain";
  EXPECT_EQ(from_json_value(stored, env.ctx())->post_process_api_keys.entries.at("groq"), "gsk-plain");
}

TEST(ApiKeyProtection, DefaultKeyFileFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  EXPECT_EQ(default_user_key_file(), std::filesystem::path("/tmp/cfg-home/korva/user.key"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_CONFIG_HOME is ignored, the same as an unset one, and the file falls back to
  // HOME/.config.
  EXPECT_EQ(default_user_key_file(), std::filesystem::path("/home/someone/.config/korva/user.key"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(default_user_key_file(), std::filesystem::path("/home/someone/.config/korva/user.key"));
}

}  // namespace
}  // namespace korva::settings
