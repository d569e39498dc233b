// The table the build packs from web/: the four entry pages, every reference
// between the files, and what the packing saves.
#include "webui/front_end.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "webui/protocol.h"

namespace korva::webui {
namespace {

// Window labels paired with the keys of their entry pages; the last three are the small windows
// whose inline styles are hashed.
const std::pair<std::string_view, std::string_view> kPages[] = {
    {"main", "/index.html"},
    {"recording_overlay", "/src/overlay/index.html"},
    {"korva_popup", "/src/korva/popup/index.html"},
    {"korva_picker", "/src/korva/picker/index.html"},
};

class FrontEnd : public ::testing::Test {
 protected:
  // Each test gets its own TableAssets over the table packed from web/.
  TableAssets assets_{front_end_table()};
  // A sorted set of every key in the table, used to check that references resolve.
  std::set<std::string_view> keys() const {
    std::set<std::string_view> out;
    for (const AssetEntry& e : assets_.iterate()) out.insert(e.key);
    return out;
  }
};

TEST_F(FrontEnd, EveryEntryDecodesToItsLength) {
  ASSERT_FALSE(assets_.iterate().empty());
  for (const AssetEntry& e : assets_.iterate()) {
    auto bytes = assets_.get(e.key);
    ASSERT_TRUE(bytes) << e.key;
    // e.size is the decoded length stored in the table; get must return exactly that many bytes.
    EXPECT_EQ(bytes->size(), e.size) << e.key;
  }
}

TEST_F(FrontEnd, TheFourPagesAreEmptyShellsAroundTheirRoot) {
  for (const auto& [window, key] : kPages) {
    auto page = assets_.get(key);
    ASSERT_TRUE(page) << window;
    EXPECT_TRUE(page->starts_with("<!doctype html>")) << window;
    EXPECT_NE(page->find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos) << window;
    std::smatch body;
    // [\s\S]* matches across line feeds, which "." would not, and being greedy it runs to the last
    // </body>.
    ASSERT_TRUE(std::regex_search(*page, body, std::regex("<body>([\\s\\S]*)</body>"))) << window;
    // Once all whitespace is removed, including the space inside the div tag (hence "divid"), only
    // the root div may remain, so the body holds nothing else.
    EXPECT_EQ(std::regex_replace(body[1].str(), std::regex("\\s+"), ""), "<divid=\"root\"></div>") << window;
  }
}

TEST_F(FrontEnd, EveryReferenceOfAPageOrScriptIsInTheTable) {
  std::set<std::string_view> all = keys();
  // Only site-absolute references starting with "/" are collected, and each must equal a key
  // exactly.
  std::regex page_ref("(?:src|href)=\"(/[^\"]+)\"");
  // One alternative matches `from "./x"`, the other a bare `import "./x"`; only one group captures
  // per match, so the target below takes whichever matched.
  std::regex import_ref("from\\s*\"\\./([^\"]+)\"|import\\s*\"\\./([^\"]+)\"");
  std::size_t references = 0;
  for (const AssetEntry& e : assets_.iterate()) {
    std::string text = *assets_.get(e.key);
    std::string_view key = e.key;
    if (key.ends_with(".html")) {
      for (std::sregex_iterator it(text.begin(), text.end(), page_ref), end; it != end; ++it, ++references)
        EXPECT_TRUE(all.contains((*it)[1].str())) << e.key << " -> " << (*it)[1];
    } else if (key.ends_with(".js")) {
      // Chunks import one another relative to "/assets/".
      for (std::sregex_iterator it(text.begin(), text.end(), import_ref), end; it != end; ++it, ++references) {
        std::string target = "/assets/" + ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        EXPECT_TRUE(all.contains(target)) << e.key << " -> " << target;
      }
    }
  }
  // Guards against the patterns matching nothing at all: more than four references must have been
  // checked.
  EXPECT_GT(references, 4u);
}

TEST_F(FrontEnd, TheSmallWindowsInlineStylesAreHashedAndTheMainPageHasNone) {
  EXPECT_TRUE(assets_.page_hashes("/index.html").empty());
  for (std::string_view key : {"/src/overlay/index.html", "/src/korva/popup/index.html", "/src/korva/picker/index.html"}) {
    auto hashes = assets_.page_hashes(key);
    ASSERT_EQ(hashes.size(), 1u) << key;
    EXPECT_EQ(hashes[0].kind, HashKind::Style);
    EXPECT_EQ(hashes[0].source.size(), 53u) << "'sha256-' + 44 base64 characters + '''";
    Response r = serve_page(assets_, key);
    // The served policy must contain the same hash, which ties page_hashes to serve_page.
    EXPECT_NE(r.header("Content-Security-Policy").find(hashes[0].source), std::string_view::npos) << key;
  }
}

TEST_F(FrontEnd, IsStoredInAtMostFortyPercentOfItsSize) {
  std::size_t stored = 0, size = 0;
  for (const AssetEntry& e : assets_.iterate()) {
    stored += e.stored_size;
    size += e.size;
  }
  RecordProperty("stored", std::to_string(stored));
  RecordProperty("decoded", std::to_string(size));
  // stored_size is the packed size; for example 40 000 bytes stored for 100 000 decoded passes,
  // while 40 001 fails.
  EXPECT_LE(static_cast<double>(stored), 0.40 * static_cast<double>(size)) << stored << " of " << size;
}

}  // namespace
}  // namespace korva::webui
