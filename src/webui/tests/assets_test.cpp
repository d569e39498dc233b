// The stored streams, their decoding, and the table the packer generates,
// checked on tests/fixture_site (awkward names, an empty file, files that do
// not compress, pages with inline styles).
#include "webui/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fixture_table.h"
#include "webui/pack/asset_pack.h"
#include "webui/protocol.h"

namespace korva::webui {
namespace {

namespace fs = std::filesystem;

// Views the string's bytes as unsigned octets for the decoders, without copying them.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Pseudo-random bytes from a fixed seed, so every run sees the same data. Noise barely compresses,
// which makes the encoder store it.
std::string noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Repeats one line of script and cuts the result to exactly n bytes, giving highly compressible
// input.
std::string text_of(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "export function page() { return document.getElementById('root'); }\n";
  return s.substr(0, n);
}

// The window size a stream declares in its first bits.
int window_bits(const std::string& stream) {
  // Reads the window field from the stream's low bits. Example: a first byte 0x0b has bit 0 set,
  // (0x0b >> 1) & 7 is 5, and 17 + 5 gives 22. If bit 0 is clear the window is 16. A zero field
  // returns -1, which no case here accepts.
  auto b = static_cast<unsigned char>(stream.at(0));
  if ((b & 1) == 0) return 16;
  int n = (b >> 1) & 7;
  return n ? 17 + n : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The buffer is sized from the file's length before reading, so an empty file gives an empty
  // string.
  std::string out(fs::file_size(p), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

TEST(StoredStream, CarriesTheBytesAsTheyAreWithFourOrFiveBytesAround) {
  struct Case {
    std::size_t size;
    std::size_t overhead;
  };
  // Up to 65536 bytes the block length takes four nibbles, beyond five.
  for (Case c : {Case{1, 4}, Case{1000, 4}, Case{65536, 4}, Case{65537, 5}, Case{200000, 5}}) {
    // Noise keeps the overhead arithmetic exact. For 1000 bytes the stream must be 1004 bytes, for
    // 200000 bytes 200005.
    std::string data = noise(c.size);
    std::string stream = pack::stored_stream(data);
    EXPECT_EQ(stream.size(), c.size + c.overhead) << c.size;
    // Even a stored stream declares window 22, the same as compressed streams.
    EXPECT_EQ(window_bits(stream), 22);
    // Brotli's own one-shot decoder agrees.
    std::string out(c.size, '\0');
    std::size_t out_size = out.size();
    // The reference decoder has to reproduce the data into a buffer of exactly the original size
    // before the table's own decode_stream is checked against it.
    ASSERT_EQ(BrotliDecoderDecompress(stream.size(), bytes_of(stream).data(), &out_size,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(out, data);
    EXPECT_EQ(decode_stream(bytes_of(stream), c.size), data);
  }
}

TEST(EncodeAsset, StoresWhatDoesNotShrinkAndCompressesTheRestWithWindow22) {
  std::string random = noise(5000, 2);
  std::string stored = pack::encode_asset(random);
  // 5000 noise bytes do not shrink, so the encoder's result must equal the stored form byte for
  // byte.
  EXPECT_EQ(stored, pack::stored_stream(random));

  std::string text = text_of(50000);
  std::string packed = pack::encode_asset(text);
  // Repeated text must shrink below a tenth of its size. 50000 bytes must give fewer than 5000.
  EXPECT_LT(packed.size(), text.size() / 10);
  EXPECT_EQ(window_bits(packed), 22);
  EXPECT_EQ(decode_stream(bytes_of(packed), text.size()), text);

  // The empty input must still encode to a stream that decodes to empty text with a declared size
  // of 0.
  std::string empty = pack::encode_asset("");
  EXPECT_EQ(decode_stream(bytes_of(empty), 0), std::string());
}

TEST(DecodeStream, AStreamThatIsDamagedOrOfAnotherLengthIsUndecodable) {
  std::string text = text_of(20000);
  std::string good = pack::encode_asset(text);
  ASSERT_EQ(decode_stream(bytes_of(good), text.size()), text);

  // Each damage case must fail: a stream cut in half, one extra trailing byte, and a stream whose
  // length does not match the declared size in either direction.
  std::string truncated = good.substr(0, good.size() / 2);
  std::string trailing = good + "x";
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  EXPECT_EQ(decode_stream(bytes_of(truncated), text.size()), std::nullopt);
  EXPECT_EQ(decode_stream(bytes_of(trailing), text.size()), std::nullopt);
  // A flipped byte may still happen to decode, so the test only requires that the original text
  // does not come back.
  EXPECT_NE(decode_stream(bytes_of(flipped), text.size()), std::optional<std::string>(text));
  EXPECT_EQ(decode_stream(bytes_of(good), text.size() - 1), std::nullopt);
  EXPECT_EQ(decode_stream(bytes_of(good), text.size() + 1), std::nullopt);
  EXPECT_EQ(decode_stream(bytes_of(std::string("\xff\xff\xff\xff")), 4), std::nullopt);
  // A zero-length stream is undecodable even when the declared size is 0, unlike the encoded empty
  // file above.
  EXPECT_EQ(decode_stream({}, 0), std::nullopt);
}

TEST(PageStyleHashes, HashesEachInlineStyleAndRefusesInlineScripts) {
  // Tag names are matched without regard to case. A script with src and no body is allowed, and a
  // script inside an HTML comment is ignored. Hashes come out in page order.
  auto hashes = pack::page_style_hashes(
      "<html><head><style>a{}</style><STYLE media=\"x\">b{}</Style>"
      "<script type=\"module\" crossorigin src=\"/a.js\"></script>"
      "<!-- <script>ignored</script> --></head></html>");
  ASSERT_TRUE(hashes) << hashes.error();
  EXPECT_EQ(*hashes, (std::vector<std::string>{pack::csp_sha256("a{}"), pack::csp_sha256("b{}")}));
  // The well-known digest of the empty text.
  EXPECT_EQ(pack::csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");

  // A page is refused, with no hashes, if it has inline script code or an unclosed style. A
  // data-src attribute does not count as src.
  for (std::string_view page : {"<script>alert(1)</script>", "<SCRIPT type=module>x()</SCRIPT>",
                                "<script data-src=\"a.js\">x()</script>", "<style>a{}"}) {
    EXPECT_FALSE(pack::page_style_hashes(page).has_value()) << page;
  }
}

TEST(TableSource, WritesKeysAsExactStringLiterals) {
  std::vector<pack::PackedFile> files;
  // The keys hold a quote, a backslash and bytes outside ASCII, all of which must survive being
  // written as C++ string literals.
  for (std::string key : {"/a \"b\" \\c", "/\xc3\xbc", "/plain.js"}) {
    pack::PackedFile f;
    f.key = key;
    f.stored = pack::encode_asset("x");
    f.size = 1;
    files.push_back(std::move(f));
  }
  // Only the last file gets a style hash, which must be written as a HashKind::Style entry.
  files[2].style_hashes = {pack::csp_sha256("a{}")};
  auto source = pack::table_source(files, "korva::webui::testing::some_table");
  ASSERT_TRUE(source) << source.error();
  EXPECT_NE(source->find(R"("/a \"b\" \\c")"), std::string::npos) << *source;
  EXPECT_NE(source->find(R"("/\303\274")"), std::string::npos);
  EXPECT_NE(source->find("namespace korva::webui::testing {"), std::string::npos);
  // The qualified name is split: its namespace is opened and the last component becomes the
  // function name.
  EXPECT_NE(source->find("korva::webui::AssetTable some_table() {"), std::string::npos);
  EXPECT_NE(source->find("{HashKind::Style, \"" + pack::csp_sha256("a{}") + "\"}"), std::string::npos);
  // A name whose last component is empty is refused.
  EXPECT_FALSE(pack::table_source(files, "korva::").has_value());
}

// Each test gets the generated fixture table, a TableAssets reading it, and the fixture site on
// disk to compare against.
class FixtureTable : public ::testing::Test {
 protected:
  AssetTable table_ = testing::fixture_table();
  TableAssets assets_{table_};
  fs::path site_ = KORVA_FIXTURE_SITE;
};

TEST_F(FixtureTable, EveryFileDecodesToItsBytesUnderItsExactKey) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(site_)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are built with generic "/" separators behind a leading "/", as the packer stores them.
    std::string key = "/" + fs::relative(e.path(), site_).generic_string();
    auto bytes = assets_.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(e.path())) << key;
  }
  // The table holds exactly the files on disk, no more.
  EXPECT_EQ(assets_.iterate().size(), files);
  EXPECT_EQ(assets_.get("/a 'quoted' name.txt"), "quoted\n");
  EXPECT_EQ(assets_.get("/empty.txt"), std::string());
  // Files that do not compress are stored, four bytes longer.
  const AssetEntry* noise_entry = find_entry(table_, "/assets/noise.bin");
  ASSERT_NE(noise_entry, nullptr);
  // Stored rather than compressed, a file costs the four-byte overhead shown in the stored-stream
  // test.
  EXPECT_EQ(noise_entry->stored_size, noise_entry->size + 4);
}

TEST_F(FixtureTable, KeysOutsideTheTableFindNothing) {
  for (std::string_view key : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/sub/",
                               "/../index.html", "/assets\\app.js", "/assets/app.js?x", "/%C3%BCmlaut.txt"}) {
    EXPECT_EQ(assets_.get(key), std::nullopt) << key;
  }
  // An empty table answers nothing, including the main page.
  TableAssets empty(AssetTable{});
  EXPECT_EQ(empty.get("/index.html"), std::nullopt);
}

TEST_F(FixtureTable, AnUndecodableStreamIsAbsentAndThePageProtocolFallsBack) {
  std::vector<AssetEntry> entries(table_.entries.begin(), table_.entries.end());
  // Reserving up front keeps push_back from reallocating, so the data pointers stored into the
  // entries stay valid.
  std::vector<std::string> damaged;  // keeps the damaged copies alive
  damaged.reserve(entries.size());
  for (AssetEntry& e : entries) {
    if (e.key != "/sub/index.html" && e.key != "/assets/app.js") continue;
    std::string copy(reinterpret_cast<const char*>(e.stored), e.stored_size);
    // Truncating to half is one of the damage cases that decode_stream is shown above to reject.
    copy.resize(copy.size() / 2);
    damaged.push_back(std::move(copy));
    e.stored = reinterpret_cast<const std::uint8_t*>(damaged.back().data());
    e.stored_size = damaged.back().size();
  }
  // Copies the table and swaps in the patched entries, leaving the fixture's own table untouched.
  AssetTable broken = table_;
  broken.entries = entries;
  TableAssets assets(broken);
  EXPECT_EQ(assets.get("/assets/app.js"), std::nullopt);
  EXPECT_EQ(assets.get("/sub/index.html"), std::nullopt);
  // "/sub" names no readable page any more: the main page is served instead.
  Response r = serve_page(assets, "/sub");
  // The fallbacks end at the main page, so the answer is still 200, carrying the main page's
  // bytes.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, read_file(site_ / "index.html"));
}

TEST_F(FixtureTable, PagesCarryTheHashesOfTheirOwnInlineStyles) {
  std::vector<CspHash> index = assets_.page_hashes("/index.html");
  EXPECT_EQ(index, (std::vector<CspHash>{{HashKind::Style, pack::csp_sha256("body{margin:0}")},
                                          {HashKind::Style, pack::csp_sha256("#root{width:100%}")}}));
  // A page with no inline style, or a key outside the table, has an empty hash list.
  EXPECT_TRUE(assets_.page_hashes("/sub/index.html").empty());
  EXPECT_TRUE(assets_.page_hashes("/nothing").empty());
}

}  // namespace
}  // namespace korva::webui
