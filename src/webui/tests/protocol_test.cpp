// The page protocol over the fixture table and the asset protocol over a
// scratch recordings folder.
#include "webui/protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "fixture_table.h"
#include "webui/pack/asset_pack.h"

namespace korva::webui {
namespace {

namespace fs = std::filesystem;

TEST(PageKey, JoinsComponentsAndNeverResolvesThem) {
  // Backslashes become slashes, empty and "." parts drop out, and a leading slash is added, but
  // ".." stays in the key as written.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "/index.html"},
      {"src/overlay/index.html", "/src/overlay/index.html"},
      {"", "/"},
      {"/", "/"},
      {"a\\b\\c.js", "/a/b/c.js"},
      {"./a//b/.", "/a/b"},
      {"../index.html", "/../index.html"},
      {"a/../b", "/a/../b"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(page_key(path), key) << path;
}

TEST(RequestPath, DropsOriginQueryAndFragment) {
  // The scheme and host are dropped, then the path is cut at the first "?" or "#", so "/a#b?c"
  // gives "/a". An address without a path gives "", and "://" inside a path is kept.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"korva://localhost/src/overlay/index.html", "/src/overlay/index.html"},
      {"http://korva.localhost/?x=1", "/"},
      {"http://korva.localhost", ""},
      {"/assets/a.js?v=2#top", "/assets/a.js"},
      {"/a#b?c", "/a"},
      {"?only", ""},
      {"/x://y", "/x://y"},
  };
  for (const auto& [request, path] : cases) EXPECT_EQ(request_path(request), path) << request;
}

TEST(ContentType, ByNameForPagesScriptsAndSheetsByContentForFontsAndImages) {
  struct Case {
    std::string_view key, bytes, type;
  };
  // Pages, scripts and sheets are typed by extension, case-insensitively, whatever their bytes.
  // Other files are typed by their leading bytes. RIFF is WebP only with WEBP eight bytes in, and
  // a dot in a folder name is not an extension.
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/a.js", "wOF2 looks like a font", "text/javascript"},
      {"/assets/a.CSS", "a{}", "text/css"},
      {"/assets/f.woff2", "wOF2....", "application/font-woff"},
      {"/assets/f.bin", "wOFF....", "application/font-woff"},
      {"/assets/i.webp", std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/assets/i.webp", "RIFF....WAVE", "application/octet-stream"},
      {"/assets/i", "\x89PNG\r\n\x1a\n", "image/png"},
      {"/m.json", "{}", "application/json"},
      {"/noext", "plain", "application/octet-stream"},
      {"/dir.d/noext", "plain", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type(c.key, c.bytes), c.type) << c.key;
}

class PageProtocol : public ::testing::Test {
 protected:
  // Each test uses the table packed from tests/fixture_site.
  TableAssets assets_{testing::fixture_table()};
  std::string page(std::string_view key) { return *assets_.get(key); }
};

TEST_F(PageProtocol, ServesTheFileOfTheRequestOrFallsBackToThePagesAndTheMainPage) {
  struct Case {
    std::string_view request, served;
  };
  // A bare folder gets its index page; unknown routes, paths that climb out, and an escaped NUL
  // all get the main page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"korva://localhost/", "/index.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/history", "/index.html"},
      {"/assets/app.js?v=1#x", "/assets/app.js"},
      {"\\assets\\app.js", "/assets/app.js"},
      {"/./assets//app.js", "/assets/app.js"},
      {"/../index.html", "/index.html"},
      {"/assets/../../../etc/passwd", "/index.html"},
      {"/sub/index.html%00.js", "/index.html"},
  };
  for (const Case& c : cases) {
    Response r = serve_page(assets_, c.request);
    // Every case answers 200; what is missing is served as the main page rather than as 404.
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.body, page(c.served)) << c.request;
  }
}

TEST_F(PageProtocol, PagesCarryThePolicyWithTheirStyleHashes) {
  Response index = serve_page(assets_, "/");
  EXPECT_EQ(index.header("Content-Type"), "text/html");
  std::string_view csp = index.header("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self';"), std::string_view::npos) << csp;
  // The main page's two inline styles appear as hashes in this order, made with the same
  // csp_sha256 the packer uses.
  EXPECT_NE(csp.find("style-src 'self' " + pack::csp_sha256("body{margin:0}") + " " +
                     pack::csp_sha256("#root{width:100%}") + ";"),
            std::string_view::npos)
      << csp;
  // Recordings are fetched from the asset protocol and played from blob:
  // addresses; nothing else may be fetched from outside.
  for (std::string_view directive : {"object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'",
                                     "connect-src 'self' asset:;", "media-src 'self' asset: blob:;"})
    EXPECT_NE(csp.find(directive), std::string_view::npos) << directive;
  // No unsafe- keyword of any kind may appear.
  EXPECT_EQ(csp.find("unsafe"), std::string_view::npos) << csp;

  Response sub = serve_page(assets_, "/sub");
  // A page without inline styles gets a bare style-src 'self'.
  EXPECT_NE(sub.header("Content-Security-Policy").find("style-src 'self';"), std::string_view::npos);

  Response js = serve_page(assets_, "/assets/app.js");
  EXPECT_EQ(js.header("Content-Type"), "text/javascript");
  EXPECT_EQ(js.header("Content-Security-Policy"), "");
  EXPECT_EQ(serve_page(assets_, "/assets/style.css").header("Content-Type"), "text/css");
  EXPECT_EQ(serve_page(assets_, "/assets/face.woff2").header("Content-Type"), "application/font-woff");
  EXPECT_EQ(serve_page(assets_, "/assets/picture.webp").header("Content-Type"), "image/webp");
}

TEST(PageProtocolWithoutMainPage, AnswersNotFound) {
  // Without /index.html the fallback has nothing to serve, so the answer is 404.
  TableAssets empty(AssetTable{});
  EXPECT_EQ(serve_page(empty, "/").status, 404);
}

class RecordingProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process; the two tests here reuse it, since TearDown removes it each time.
    root_ = fs::temp_directory_path() / ("korva-webui-rec-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "recordings" / "sub");
    write(root_ / "data" / "recordings" / "take 1.wav", "RIFFtake");
    write(root_ / "data" / "recordings" / "sub" / "b.bin", "bytes");
    write(root_ / "data" / "settings_store.json", "{}");
    write(root_ / "outside.wav", "secret");
    // A file link and a folder link inside recordings, both leading outside it.
    fs::create_symlink(root_ / "outside.wav", root_ / "data" / "recordings" / "link.wav");
    fs::create_directory_symlink(root_, root_ / "data" / "recordings" / "up");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
  // The address a page makes of a path: every byte but letters and digits escaped.
  static std::string url_of(const fs::path& p) {
    std::string out = "asset://localhost/";
    for (unsigned char c : p.string()) {
      // Slashes, spaces and dots are escaped too, so the path's "/" reaches the server as %2F.
      if (std::isalnum(c)) out += static_cast<char>(c);
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  }
  Response get(std::string_view request) { return serve_recording(root_ / "data" / "recordings", request); }

  fs::path root_;
};

TEST_F(RecordingProtocol, ServesOnlyRegularFilesInsideTheRecordingsFolder) {
  fs::path rec = root_ / "data" / "recordings";
  Response take = get(url_of(rec / "take 1.wav"));
  EXPECT_EQ(take.status, 200);
  EXPECT_EQ(take.body, "RIFFtake");
  EXPECT_EQ(take.header("Content-Type"), "audio/wav");
  // Only the pages' origin may read a recording, not every origin.
  EXPECT_EQ(take.header("Access-Control-Allow-Origin"), "korva://localhost");
  EXPECT_EQ(get(url_of(rec / "sub" / "b.bin") + "?t=1").body, "bytes");
  // Unescaped slashes are accepted as well.
  EXPECT_EQ(get("asset://localhost/" + (rec / "sub" / "b.bin").string()).status, 200);  // unescaped slashes

  const std::string refused[] = {
      url_of(root_ / "outside.wav"),                       // outside
      url_of(root_ / "data" / "settings_store.json"),      // the data folder, not the recordings
      url_of(rec / ".." / "settings_store.json"),          // climbs out
      url_of(rec / "link.wav"),                            // a link that leads out
      url_of(rec / "up" / "outside.wav"),                  // a folder link that leads out
      url_of(rec / "sub"),                                 // a folder
      url_of(rec),                                         // the folder itself
      url_of(rec / "missing.wav"),                         // nothing there
      "asset://localhost/data%2Frecordings%2Ftake%201.wav",  // relative
      "asset://localhost/%2Fetc%2Fpasswd%00.wav",           // NUL
      "asset://localhost/%2G",                              // broken escape
      "asset://localhost/",
  };
  for (const std::string& r : refused) {
    Response resp = get(r);
    // Every refusal is 403, missing files included, so the answer does not tell missing from
    // forbidden.
    EXPECT_EQ(resp.status, 403) << r;
    EXPECT_NE(resp.body, "secret") << r;
    // The page's fetch sees the refusal as such, not as a network failure.
    EXPECT_EQ(resp.header("Access-Control-Allow-Origin"), "korva://localhost") << r;
  }
}

// A page reads a recording's header alone with `head`: only those bytes are
// read; a count that is not one is refused rather than read whole.
TEST_F(RecordingProtocol, HeadServesTheFilesFirstBytesOnly) {
  fs::path rec = root_ / "data" / "recordings";
  // Ten bytes longer than kRecordingHeadMax and starting with RIFF, so a head at the maximum
  // returns a true prefix. The cases assume the maximum is 65536, since head=65536 succeeds and
  // head=65537 fails.
  std::string big(kRecordingHeadMax + 10, 'x');
  big.replace(0, 4, "RIFF");
  write(rec / "long.wav", big);
  const std::string take = url_of(rec / "take 1.wav"), long_one = url_of(rec / "long.wav");
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  // head must be a decimal count from 1 to the maximum. Only the query is searched, so a head in
  // the fragment is ignored, and a count past the file's end returns the whole file.
  const Case cases[] = {
      {take + "?head=4", 200, "RIFF"},
      {take + "?head=1", 200, "R"},
      {take + "?head=100", 200, "RIFFtake"},  // longer than the file
      {take + "?t=1&head=2#x", 200, "RI"},
      {take + "?head=3#head=9", 200, "RIF"},  // the fragment is not the query
      {take + "#head=2", 200, "RIFFtake"},
      {long_one + "?head=65536", 200, big.substr(0, kRecordingHeadMax)},
      {long_one, 200, big},
      {take + "?head=0", 400, "Bad Request"},
      {take + "?head=65537", 400, "Bad Request"},
      {take + "?head=", 400, "Bad Request"},
      {take + "?head=-1", 400, "Bad Request"},
      {take + "?head=4k", 400, "Bad Request"},
      {take + "?head=99999999999999999999", 400, "Bad Request"},
      {url_of(root_ / "outside.wav") + "?head=4", 403, "Forbidden"},
  };
  for (const Case& c : cases) {
    Response r = get(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    // The origin header comes with errors too, as in the refusals above.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "korva://localhost") << c.request;
  }
}

}  // namespace
}  // namespace korva::webui
