// The updater against a loopback HTTPS release server with a test authority,
// and packages signed with minisign keys made for the test.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "http_server.h"
#include "platform/sim/sim_update_installer.h"
#include "release_fixture.h"
#include "tls_server.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"
#include "base/base64.h"

namespace korva::updater {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using Kind = UpdateError::Kind;

// A bad version string fails the current test without stopping it, and a default SemVer lets the
// comparison go on.
webui::SemVer v(std::string_view text) {
  auto parsed = webui::parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(webui::SemVer{});
}

TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Each case is also checked reversed, so each expected value must flip sign; the cases cover
  // numeric fields (0.11.10 above 0.11.9), a prerelease below its release, numeric prerelease ids
  // below alphanumeric ones, and build metadata ignored.
  const Case cases[] = {
      {"0.11.2", "0.11.1", 1},          {"0.11.1", "0.11.1", 0},         {"0.11.0", "0.11.1", -1},
      {"0.12.0", "0.11.9", 1},          {"1.0.0", "0.99.99", 1},         {"0.11.10", "0.11.9", 1},
      {"0.11.2-rc.1", "0.11.1", 1},     {"0.11.1-rc.1", "0.11.1", -1},   {"0.11.1-alpha", "0.11.1-alpha.1", -1},
      {"0.11.1-alpha.2", "0.11.1-alpha.10", -1}, {"0.11.1-2", "0.11.1-beta", -1}, {"0.11.1+build.7", "0.11.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(v(c.b), v(c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Manifest, ReadsThePlatformsAndRefusesWhatItCannotRead) {
  // One complete Linux entry, a Windows entry without a signature and a Darwin entry that is a
  // plain string: only the first becomes a package.
  auto m = parse_manifest(R"({"version":"0.11.2","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://r.example/k.tar.gz","signature":"c2ln"},
                 "windows-x86_64-nsis":{"url":"https://r.example/k.exe"},
                 "darwin-aarch64":"nonsense"}})");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version.text(), "0.11.2");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  // Only complete entries are packages; the rest stays in the raw manifest for the page.
  ASSERT_EQ(m->platforms.size(), 1u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://r.example/k.tar.gz");
  EXPECT_TRUE(m->raw["platforms"].contains("windows-x86_64-nsis"));
  // raw keeps the key order of the input text, so its first key is "version".
  EXPECT_EQ(m->raw.begin().key(), "version");

  // The refused inputs: empty text, an array, an empty object, a numeric version, a two-part
  // version, no platforms, platforms as an array and truncated JSON; each must be a Manifest
  // error.
  for (const char* bad : {"", "[]", "{}", R"({"version":11})", R"({"version":"0.11"})", R"({"version":"0.11.2"})",
                          R"({"version":"0.11.2","platforms":[]})", "{\"version\":\"0.11.2\""}) {
    auto r = parse_manifest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), Kind::Manifest) << bad;
  }
  // The suite expects to run on a Linux x86-64 build.
  EXPECT_EQ(current_target(), "linux-x86_64");
}

class Signing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps concurrent test processes apart; key pairs are made
    // once for the whole suite and removed in TearDownTestSuite.
    dir_ = new fs::path(fs::temp_directory_path() / fmt::format("korva-updater-keys-{}", ::getpid()));
    key_ = new testing::SigningKey(testing::make_signing_key(*dir_, "release"));
    other_ = new testing::SigningKey(testing::make_signing_key(*dir_, "other"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete key_;
    delete other_;
    delete dir_;
  }
  // The bytes are written and read back, so the caller compares against exactly what the signer
  // read from disk.
  static std::string package(const std::string& name, std::string_view bytes) {
    write_package(name, bytes);
    return testing::read_file(*dir_ / name);
  }
  static void write_package(const std::string& name, std::string_view bytes) { testing::write_file(*dir_ / name, bytes); }

  static fs::path* dir_;
  static testing::SigningKey* key_;
  static testing::SigningKey* other_;
};
fs::path* Signing::dir_ = nullptr;
testing::SigningKey* Signing::key_ = nullptr;
testing::SigningKey* Signing::other_ = nullptr;

TEST_F(Signing, TheCompiledInKeyIsAMinisignEd25519Key) {
  const std::string pubkey = webui::updater_settings().pubkey;
  // Only the setting's length and that it parses are checked here, not any particular key.
  EXPECT_EQ(pubkey.size(), 152u);
  auto key = parse_public_key(pubkey);
  ASSERT_TRUE(key) << key.error().display();
  // The key file's comment names the same id as its key line.
  EXPECT_NE(std::string(webui::updater_public_key_file()).find(key_id_text(key->key_id)), std::string::npos);
}

TEST_F(Signing, BothSignatureFormsVerifyAndEveryChangeIsCaught) {
  const std::string data = package("pkg.bin", std::string(300'000, 'k') + "end");
  auto key = parse_public_key(key_->pubkey);
  ASSERT_TRUE(key);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (prehashed)");
    // sign_file signs the file on disk, which package wrote with the same bytes as data.
    std::string text = testing::sign_file(*key_, *dir_ / "pkg.bin", "timestamp:1 file:pkg.bin", legacy);
    auto sig = parse_signature_file(text);
    ASSERT_TRUE(sig) << sig.error().display();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:pkg.bin");
    EXPECT_TRUE(verify(*key, *sig, data));
    // The same through the manifest's base64 form.
    auto again = parse_signature(base64::encode(text));
    ASSERT_TRUE(again);
    EXPECT_TRUE(verify(*key, *again, data));

    // One byte of the package changed.
    std::string changed = data;
    // Flips the lowest bit of the byte at offset 1000.
    changed[1000] ^= 1;
    EXPECT_FALSE(verify(*key, *sig, changed));
    // The trusted comment edited: the package still matches, the comment does not.
    Signature edited = *sig;
    edited.trusted_comment = "timestamp:1 file:pkg.bin trusted";
    // The trusted comment is covered by the signature too, so editing only the comment must fail
    // with an error that names it.
    auto r = verify(*key, edited, data);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("trusted comment"), std::string::npos);
  }
  // A signature by another key names its key id.
  auto foreign = parse_signature_file(testing::sign_file(*other_, *dir_ / "pkg.bin", "c"));
  ASSERT_TRUE(foreign);
  auto r = verify(*key, *foreign, data);
  ASSERT_FALSE(r);
  // A key mismatch is reported with the foreign signature's key id in the message.
  EXPECT_NE(r.error().display().find(key_id_text(foreign->key_id)), std::string::npos);
  // The other key's id forged onto its signature gets past the id check, not the key.
  foreign->key_id = key->key_id;
  EXPECT_FALSE(verify(*key, *foreign, data));
}

TEST_F(Signing, MalformedKeysAndSignaturesAreRefused) {
  write_package("pkg.bin", "bytes");
  const std::string good = testing::sign_file(*key_, *dir_ / "pkg.bin", "c");
  // The first line of a valid signature file, its untrusted comment with the newline.
  const std::string lines[] = {good.substr(0, good.find('\n') + 1)};
  // Refused inputs: an empty string, text that is not base64, a file with only a comment line, and
  // a good comment line followed by lines that do not form a valid signature.
  for (std::string bad : {std::string(), std::string("not base64!"), base64::encode("untrusted comment: x\n"),
                          base64::encode(lines[0] + "RWQ=\ntrusted comment: c\nAAAA\n")}) {
    auto r = parse_signature(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), Kind::Signature);
  }
  EXPECT_FALSE(parse_public_key(base64::encode("untrusted comment: k\nRWQ=\n")));
  EXPECT_FALSE(parse_public_key("%%%"));
  // A secret key file must not parse as a public key file.
  EXPECT_FALSE(parse_public_key_file(testing::read_file(key_->secret_file)));
}

// The whole road against the loopback release server.
class Release : public Signing {
 protected:
  void SetUp() override {
    // Each test gets its own root, named by the process id and a counter, so its authority,
    // downloads and server are never shared with another test.
    root_ = fs::temp_directory_path() / fmt::format("korva-updater-{}-{}", ::getpid(), counter_++);
    ca_ = testing::make_test_ca(root_ / "ca");
    server_ = std::make_unique<testing::TlsServer>(ca_);
    installer_ = std::make_shared<platform::sim::SimUpdateInstaller>();
  }
  void TearDown() override {
    // The server is stopped before the folder holding its certificate files is removed.
    server_.reset();
    fs::remove_all(root_);
  }

  // With trust_test_ca false the fetch gets no ca_file, so the server's test certificate is not
  // trusted; CheckFailures relies on this.
  UpdaterDeps deps(bool trust_test_ca = true) {
    UpdaterDeps d;
    d.settings.endpoints = {server_->url("/latest.json")};
    d.settings.pubkey = key_->pubkey;
    // The tests below expect the running version to be 0.11.1.
    d.current_version = webui::app_package().version;
    d.target = current_target();
    d.download_dir = root_ / "updates";
    d.installer = installer_;
    if (trust_test_ca) d.fetch.ca_file = ca_.ca_cert;
    return d;
  }

  // Serves `package` at /korva-<version>.tar.gz and a manifest announcing it.
  void release(const std::string& version, const std::string& package_bytes, const std::string& signature_text,
               std::string url = {}) {
    // The package path follows the version: "0.11.2" is served at /korva-0.11.2.tar.gz.
    const std::string path = "/korva-" + version + ".tar.gz";
    server_->serve(path, Answer{200, package_bytes});
    nlohmann::json m = {{"version", version},
                        {"notes", "Notes"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", url.empty() ? server_->url(path) : url},
                                             {"signature", base64::encode(signature_text)}}}}}};
    // Serving /latest.json again replaces the earlier manifest, so the latest release call is the
    // one check sees.
    server_->serve("/latest.json", Answer{200, m.dump()});
  }

  // Signs any bytes through a scratch file, so a signature can cover bytes other than the package
  // that is served.
  std::string signed_by(const testing::SigningKey& key, const std::string& bytes, const std::string& comment = "c") {
    write_package("signing.bin", bytes);
    return testing::sign_file(key, *dir_ / "signing.bin", comment);
  }

  static inline int counter_ = 0;
  fs::path root_;
  testing::TestCa ca_;
  std::unique_ptr<testing::TlsServer> server_;
  std::shared_ptr<platform::sim::SimUpdateInstaller> installer_;
};

TEST_F(Release, ANewerSignedPackageIsDownloadedVerifiedAndHandedToTheInstaller) {
  const std::string bytes(200'000, 'p');
  release("0.11.2", bytes, signed_by(*key_, bytes));
  Updater updater(deps());
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(*found);
  // check answers expected<optional>: the outer level is success and a non-empty inner value means
  // an update is offered.
  const AvailableUpdate& u = **found;
  EXPECT_EQ(u.version.text(), "0.11.2");
  EXPECT_EQ(u.current_version, "0.11.1");
  nlohmann::ordered_json page = to_json(u);
  EXPECT_EQ(page["body"], "Notes");
  EXPECT_EQ(page["date"], "2026-12-01T10:00:00Z");
  EXPECT_TRUE(page["rawJson"]["platforms"].contains("linux-x86_64"));

  std::vector<DownloadEvent> events;
  // The rid handed out by check is the only way to name the update for download.
  auto done = updater.download_and_install(u.rid, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(done) << done.error().display();
  // Installed: the page restarts into it.
  EXPECT_FALSE(done->kept_at.has_value());
  EXPECT_TRUE(to_json(*done).is_null());
  // At least Started, one Progress and Finished; the events in between must all be Progress, and
  // their chunk lengths must sum to the package size.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, bytes.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::size_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, bytes.size());

  auto installed = installer_->installed();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].version, "0.11.2");
  EXPECT_EQ(installed[0].target, "linux-x86_64");
  // The package lands at download_dir / version / last segment of its URL.
  EXPECT_EQ(installed[0].file, root_ / "updates" / "0.11.2" / "korva-0.11.2.tar.gz");
  EXPECT_EQ(testing::read_file(installed[0].file), bytes);
}

TEST_F(Release, APackageTheSystemOnlyKeepsIsNamedToThePage) {
  const std::string bytes(10'000, 'k');
  release("0.11.2", bytes, signed_by(*key_, bytes));
  // The simulated installer then reports the package as kept rather than installed.
  installer_->set_keep(true);
  Updater updater(deps());
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  auto done = updater.download_and_install((*found)->rid, {});
  ASSERT_TRUE(done) << done.error().display();
  const fs::path file = root_ / "updates" / "0.11.2" / "korva-0.11.2.tar.gz";
  EXPECT_EQ(done->kept_at, file);
  EXPECT_EQ(testing::read_file(file), bytes);
  // The page's answer: where the verified package is, so that it does not
  // restart into the same version.
  EXPECT_EQ(to_json(*done), nlohmann::ordered_json({{"keptAt", file.string()}}));
}

// Each click on a kept update checks and asks again; the package already in
// its place is handed on as long as it is still the signed one, and fetched
// again only when it is gone or no longer verifies.
TEST_F(Release, AKeptPackageIsOfferedAgainWithoutADownloadWhileItStillVerifies) {
  const std::string bytes(30'000, 'k');
  const std::string path = "/korva-0.11.2.tar.gz";
  const fs::path file = root_ / "updates" / "0.11.2" / "korva-0.11.2.tar.gz";
  release("0.11.2", bytes, signed_by(*key_, bytes));
  installer_->set_keep(true);
  Updater updater(deps());
  // Counts only the requests for the package itself, not those for the manifest.
  auto package_requests = [&] {
    const auto all = server_->requests();
    return std::count(all.begin(), all.end(), path);
  };
  // The page's click: ask again, then download and install what is offered.
  auto click = [&](std::vector<DownloadEvent>& events) -> std::expected<platform::InstallOutcome, UpdateError> {
    auto found = updater.check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(UpdateError(Kind::UnknownUpdate, "no update offered"));
    return updater.download_and_install((*found)->rid, [&](const DownloadEvent& e) { events.push_back(e); });
  };
  std::vector<DownloadEvent> first;
  ASSERT_TRUE(click(first));
  ASSERT_EQ(package_requests(), 1);

  const std::string other(30'000, 'o');
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool fetched;
    // A reference to bytes or other, which both outlive cases.
    const std::string& kept;  // the package's bytes afterwards
  };
  // The cases run in order on the same file: the kept file is left alone, overwritten, cut to 1000
  // bytes, removed, then the release is replaced by one with other bytes and a new signature, and
  // finally that new file is left alone.
  const Case cases[] = {
      {"kept as it was", [] {}, false, bytes},
      {"changed in the data folder", [&] { testing::write_file(file, std::string(30'000, 'x')); }, true, bytes},
      {"cut short", [&] { testing::write_file(file, bytes.substr(0, 1000)); }, true, bytes},
      {"removed", [&] { fs::remove(file); }, true, bytes},
      {"released again as other bytes", [&] { release("0.11.2", other, signed_by(*key_, other)); }, true, other},
      {"the new one kept as it was", [] {}, false, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.meanwhile();
    const auto asked = package_requests();
    const auto installs = installer_->installed().size();
    std::vector<DownloadEvent> events;
    auto again = click(events);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->kept_at, file);
    // A download happens exactly when the file in place is missing or fails to verify against the
    // current signature.
    EXPECT_EQ(package_requests() - asked, c.fetched ? 1 : 0);
    // Download events only for a download.
    EXPECT_EQ(events.empty(), !c.fetched);
    EXPECT_EQ(testing::read_file(file), c.kept);
    // The installer is called on every click, with or without a download.
    ASSERT_EQ(installer_->installed().size(), installs + 1);
    EXPECT_EQ(installer_->installed().back().size, c.kept.size());
  }

  // The same release announced at an address that is not https is refused,
  // though a package in its place would verify.
  release("0.11.2", other, signed_by(*key_, other), fmt::format("http://127.0.0.1:{}{}", server_->port(), path));
  const auto installs = installer_->installed().size();
  std::vector<DownloadEvent> events;
  auto insecure = click(events);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind(), Kind::InsecureUrl);
  EXPECT_EQ(installer_->installed().size(), installs);
}

TEST_F(Release, RefusedPackagesInstallNothingAndWriteNothing) {
  const std::string bytes = "package bytes";
  struct Case {
    const char* name;
    std::function<void()> serve;
    Kind kind;
  };
  // Each case replaces the release and uses a fresh Updater; every case must fail before anything
  // is written.
  const Case cases[] = {
      {"http address", [&] { release("0.11.2", bytes, signed_by(*key_, bytes), "http://127.0.0.1:1/korva.tar.gz"); },
       Kind::InsecureUrl},
      {"signature of other bytes", [&] { release("0.11.2", bytes, signed_by(*key_, "other bytes")); }, Kind::Signature},
      {"foreign key", [&] { release("0.11.2", bytes, signed_by(*other_, bytes)); }, Kind::Signature},
      {"trusted comment changed",
       [&] {
         std::string sig = signed_by(*key_, bytes, "timestamp:1 file:korva.tar.gz");
         // Changed after signing, so the trusted comment no longer matches its signature.
         sig.replace(sig.find("timestamp:1"), 11, "timestamp:2");
         release("0.11.2", bytes, sig);
       },
       Kind::Signature},
      {"malformed signature", [&] { release("0.11.2", bytes, "untrusted comment: x\n"); }, Kind::Signature},
      {"package missing", [&] { release("0.11.2", bytes, signed_by(*key_, bytes), server_->url("/gone.tar.gz")); },
       Kind::Status},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    Updater updater(deps());
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    auto done = updater.download_and_install((*found)->rid, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), c.kind) << done.error().display();
    EXPECT_TRUE(installer_->installed().empty());
    // No refused case may create the updates folder.
    EXPECT_FALSE(fs::exists(root_ / "updates"));
  }
}

TEST_F(Release, VersionsNotAboveTheRunningOneAreNoUpdate) {
  // An equal version, older ones, a prerelease of the running version and a build-metadata variant
  // of it are all no update.
  for (const char* version : {"0.11.1", "0.11.0", "0.11.1-rc.2", "0.10.9", "0.11.1+rebuild"}) {
    SCOPED_TRACE(version);
    release(version, "x", signed_by(*key_, "x"));
    Updater updater(deps());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_FALSE(*found);
  }
  // An id the updater never handed out is refused without a download.
  Updater updater(deps());
  // A fresh Updater has handed out no ids, so 7 is unknown.
  auto done = updater.download_and_install(7, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Kind::UnknownUpdate);
  EXPECT_TRUE(installer_->installed().empty());
}

TEST_F(Release, CheckFailures) {
  // No package for this platform (a manifest with only a Windows installer).
  server_->serve("/latest.json", Answer{200, R"({"version":"0.11.2","platforms":{"windows-x86_64-nsis":
      {"url":"https://r.example/k.exe","signature":"c2ln"}}})"});
  auto none = Updater(deps()).check();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Kind::NoPlatform);
  // The error names the target that has no package.
  EXPECT_NE(none.error().display().find("linux-x86_64"), std::string::npos);

  // The server's certificate is not trusted without the test authority.
  auto untrusted = Updater(deps(false)).check();
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), Kind::Network);

  // A plain-http endpoint is refused before any connection.
  UpdaterDeps plain = deps();
  plain.settings.endpoints = {fmt::format("http://127.0.0.1:{}/latest.json", server_->port())};
  const auto asked = server_->requests().size();
  auto refused = Updater(plain).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::InsecureUrl);
  // The request count is unchanged, so nothing reached the server.
  EXPECT_EQ(server_->requests().size(), asked);

  // A redirect to http is not followed.
  server_->serve("/moved.json", Answer{302, "", true, fmt::format("http://127.0.0.1:{}/latest.json", server_->port())});
  UpdaterDeps moved = deps();
  moved.settings.endpoints = {server_->url("/moved.json")};
  auto redirected = Updater(moved).check();
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind(), Kind::InsecureUrl);

  // A missing manifest, then a later endpoint that answers: the first answer wins.
  UpdaterDeps two = deps();
  release("0.11.2", "x", signed_by(*key_, "x"));
  // The first endpoint answers 404 and is passed over; the second answers with a manifest and the
  // check succeeds.
  two.settings.endpoints = {server_->url("/missing.json"), server_->url("/latest.json")};
  auto second = Updater(two).check();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(*second);
  auto only_missing = deps();
  only_missing.settings.endpoints = {server_->url("/missing.json")};
  // With only the missing endpoint, its 404 is the error returned.
  auto missing = Updater(only_missing).check();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::Status);
}

// The proxy of the person's environment refuses the tunnel to the release
// server: the failure names the refusal and the proxy's status.
TEST_F(Release, AProxyThatRefusesTheTunnelIsNamedWithItsStatus) {
  // A plain HTTP server used as the proxy; its route for the release server's host and port
  // answers 407.
  catalog::testing::HttpServer proxy;
  catalog::testing::Route refusing;
  refusing.replies = {catalog::testing::Reply::text(407, "credentials, please")};
  proxy.route(fmt::format("127.0.0.1:{}", server_->port()), refusing);
  // While through exists, the check is expected to go through the proxy.
  catalog::testing::ProxyEnvironment through(proxy.url(""));
  auto refused = Updater(deps()).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Network);
  EXPECT_EQ(refused.error().display(),
            fmt::format("downloading {} failed: proxy refused the connection: HTTP 407 Proxy Authentication Required",
                        server_->url("/latest.json")));
  // A single CONNECT reached the proxy, and the release server saw no request at all.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Release, APackageWithoutALengthStartsWithNone) {
  const std::string bytes(50'000, 'n');
  release("0.11.2", bytes, signed_by(*key_, bytes));
  // The package is served again without Content-Length, so its body ends with the connection.
  server_->serve("/korva-0.11.2.tar.gz", Answer{200, bytes, false});
  Updater updater(deps());
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  std::optional<DownloadEvent> first;
  ASSERT_TRUE(updater.download_and_install((*found)->rid, [&](const DownloadEvent& e) {
    // Only the first event is kept.
    if (!first) first = e;
  }));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, DownloadEvent::Kind::Started);
  EXPECT_FALSE(first->content_length);
  EXPECT_EQ(installer_->installed().size(), 1u);
}

TEST(PackageFileName, KeepsOnlyASafeLastSegment) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // Query and fragment are cut off; a last segment that is empty or only dots falls back; percent
  // signs and every character outside letters, digits, '.', '-' and '_' are dropped, not decoded,
  // so "%2e%2e%2fevil" becomes "2e2e2fevil".
  const Case cases[] = {
      {"https://r.example/a/korva-0.11.2.tar.gz", "korva-0.11.2.tar.gz"},
      {"https://r.example/a/korva.AppImage?token=1#x", "korva.AppImage"},
      {"https://r.example/a/..", "fallback"},
      {"https://r.example/a/", "fallback"},
      {"https://r.example/a/%2e%2e%2fevil", "2e2e2fevil"},
      {"https://r.example/a/k%20v$.deb", "k20v.deb"},
  };
  for (const Case& c : cases) EXPECT_EQ(package_file_name(c.url, "fallback"), c.expected) << c.url;
}

}  // namespace
}  // namespace korva::updater
