/*
 * Checks the fixed identity the program reports about itself. app_config must give the name,
 * version and identifier, no windows, no development address, the page policy flag, the recordings
 * folder for the asset protocol, and a single updater plugin entry whose JSON equals
 * updater_settings. app_package repeats the name, the authors and the version as a SemVer. The
 * updater key is opened through two base64 layers, and parse_semver is run over accepted and
 * refused strings; an accepted string must print back unchanged.
 */
#include "webui/config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/base64.h"

namespace korva::webui {
namespace {

TEST(AppConfig, HoldsTheProgramsIdentityAndNoDevelopmentServer) {
  AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "korva");
  EXPECT_EQ(c.version, "0.11.1");
  EXPECT_EQ(c.identifier, "com.quellmar.korva");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.dev_url.has_value());
  EXPECT_TRUE(c.page_security_policy);
  EXPECT_EQ(c.asset_protocol.folder, "recordings");
  // The plugin settings: one entry, the updater's two keys in order.
  ASSERT_EQ(c.plugins.size(), 1u);
  const auto& updater = c.plugins.at("updater");
  // The first key in iteration order must be endpoints, so the plugin object keeps the updater's
  // key order rather than sorting it.
  EXPECT_EQ(updater.begin().key(), "endpoints");
  // Comparing dump() text rather than the objects also checks key order and formatting, not just
  // equal contents.
  EXPECT_EQ(updater.dump(), updater_settings().to_json().dump());

  AppPackage p = app_package();
  EXPECT_EQ(p.name, "korva");
  EXPECT_EQ(p.authors, "QuellMar");
  EXPECT_EQ(p.version, (SemVer{0, 11, 1, "", ""}));
  EXPECT_EQ(p.version.text(), "0.11.1");
}

TEST(UpdaterSettings, OneHttpsManifestAndAMinisignPublicKey) {
  UpdaterSettings u = updater_settings();
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(u.endpoints[0].starts_with("https://")) << u.endpoints[0];
  EXPECT_TRUE(u.endpoints[0].ends_with("/latest.json")) << u.endpoints[0];
  EXPECT_EQ(std::count(u.endpoints[0].begin(), u.endpoints[0].end(), '/'), 3) << "the manifest is at the root";

  // 152 base64 characters of a minisign public-key file: a comment line and
  // the key line, each ended by a line feed.
  EXPECT_EQ(u.pubkey.size(), 152u);
  auto file = base64::decode(u.pubkey);
  ASSERT_TRUE(file);
  std::size_t nl = file->find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The split is at the first line feed; key_line still ends with the file's final line feed,
  // which is checked and dropped next.
  std::string comment = file->substr(0, nl), key_line = file->substr(nl + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  auto key = base64::decode(key_line);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 42u);  // algorithm, key id, Ed25519 public key
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The comment names the key by its id, written as a little-endian number.
  std::string id;
  // Indexes 2 to 9 of the decoded key hold the 8-byte id; printing from index 9 down puts the last
  // byte first, so bytes 01 02 … 08 give the text 0807060504030201.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", static_cast<unsigned char>((*key)[static_cast<std::size_t>(i)]));
  EXPECT_TRUE(comment.ends_with(id)) << comment << " / " << id;
}

TEST(SemVer, ParsesVersionsAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<SemVer> version;
  };
  // Refused: two or four parts, a leading zero in a number or numeric pre-release, an empty
  // pre-release, a non-digit, a prefix, the empty string, and 2^64, one past the largest 64-bit
  // unsigned value. Build metadata 001 keeps its zeros.
  const Case cases[] = {
      {"0.11.1", SemVer{0, 11, 1, "", ""}},
      {"1.2.3-beta.2+build.7", SemVer{1, 2, 3, "beta.2", "build.7"}},
      {"10.0.0+001", SemVer{10, 0, 0, "", "001"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    if (c.version) {
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(*v, *c.version) << c.text;
      EXPECT_EQ(v->text(), c.text);
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
}

}  // namespace
}  // namespace korva::webui
