// The GGUF writer library and tool, and the stand-in models the build generates with it.
#include "helpers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace standin_test {
namespace {

namespace gw = korva::gguf_write;

// Copies sizeof(T) bytes from any offset, so fields at odd offsets such as p + 13 are read without
// an unaligned access; values come out in host byte order.
template <typename T>
T at(const std::string& bytes, std::size_t pos) {
  T v{};
  std::memcpy(&v, bytes.data() + pos, sizeof v);
  return v;
}

// Walks the encoding field by field: a 24-byte header ("GGUF", u32 version, u64 tensor count, u64
// key count), then per key a u64 length, the key bytes, a u32 type tag and the value; the tags
// seen here are 0 for u8, 8 for string and 9 for array.
TEST(GgufWrite, HeaderAndValuesAreLaidOutAsGgufReadsThem) {
  gw::File f;
  f.version = 2;
  f.set("a", gw::Value::u8(7));
  f.set("bb", gw::Value::string("xyz"));
  f.set("c", gw::Value::array(gw::Type::I16, {gw::Value::i16(-2), gw::Value::i16(3)}));
  const std::string b = gw::encode(f);
  EXPECT_EQ(b.substr(0, 4), "GGUF");
  EXPECT_EQ(at<uint32_t>(b, 4), 2u);
  EXPECT_EQ(at<uint64_t>(b, 8), 0u);
  EXPECT_EQ(at<uint64_t>(b, 16), 3u);
  std::size_t p = 24;
  EXPECT_EQ(at<uint64_t>(b, p), 1u);
  EXPECT_EQ(b.substr(p + 8, 1), "a");
  EXPECT_EQ(at<uint32_t>(b, p + 9), 0u);
  EXPECT_EQ(at<uint8_t>(b, p + 13), 7);
  // Key "a" took 8 + 1 + 4 + 1 = 14 bytes.
  p += 14;
  // For "bb" the tag sits at p + 10, after two key bytes, and the string is a u64 length then its
  // bytes: 8 + 2 + 4 + 8 + 3 = 25 bytes in all.
  EXPECT_EQ(at<uint64_t>(b, p), 2u);
  EXPECT_EQ(at<uint32_t>(b, p + 10), 8u);
  EXPECT_EQ(at<uint64_t>(b, p + 14), 3u);
  EXPECT_EQ(b.substr(p + 22, 3), "xyz");
  p += 25;
  EXPECT_EQ(at<uint32_t>(b, p + 9), 9u);   // array
  EXPECT_EQ(at<uint32_t>(b, p + 13), 3u);  // of i16
  // An array is its element type, a u64 item count, then the items packed at their own width, two
  // bytes each for i16.
  EXPECT_EQ(at<uint64_t>(b, p + 17), 2u);
  EXPECT_EQ(at<int16_t>(b, p + 25), -2);
  EXPECT_EQ(at<int16_t>(b, p + 27), 3);
  // With no tensors nothing follows the last value, so p + 29 is the whole file.
  EXPECT_EQ(b.size(), p + 29);
}

// Each file holds the one key "k", so its size is the 24-byte header, 9 bytes of key, a 4-byte tag
// and the value; a string "ab" counts 8 + 2 = 10 and a boolean 1.
TEST(GgufWrite, EveryValueTypeHasItsWidth) {
  const std::pair<gw::Value, std::size_t> cases[] = {
      {gw::Value::u8(1), 1},  {gw::Value::i8(-1), 1},  {gw::Value::u16(1), 2},     {gw::Value::i16(-1), 2},
      {gw::Value::u32(1), 4}, {gw::Value::i32(-1), 4}, {gw::Value::f32(1.5f), 4},  {gw::Value::boolean(true), 1},
      {gw::Value::u64(1), 8}, {gw::Value::i64(-1), 8}, {gw::Value::f64(2.5), 8},   {gw::Value::string("ab"), 10},
  };
  for (const auto& [v, width] : cases) {
    gw::File f;
    f.set("k", v);
    EXPECT_EQ(gw::encode(f).size(), 24 + 9 + 4 + width) << static_cast<int>(v.type);
  }
}

// The "general.alignment" entry takes 8 + 17 + 4 + 4 = 33 bytes, so the tensor infos begin at 57.
TEST(GgufWrite, TensorsAreDescribedAndTheirDataAligned) {
  gw::File f;
  f.set("general.alignment", gw::Value::u32(32));
  f.tensors.push_back({"w", {3, 2}, 0, std::nullopt});
  f.tensors.push_back({"h", {5}, 1, std::nullopt});
  const std::string b = gw::encode(f);
  EXPECT_EQ(at<uint64_t>(b, 8), 2u);
  // The data section is padded so the file ends on the 32-byte alignment the metadata asks for.
  EXPECT_EQ(b.size() % 32, 0u);
  // Infos: name, dims, type, offset; the second tensor starts at the next aligned offset.
  const std::size_t info = 24 + 8 + 17 + 4 + 4;
  EXPECT_EQ(b.substr(info + 8, 1), "w");
  EXPECT_EQ(at<uint32_t>(b, info + 9), 2u);
  EXPECT_EQ(at<uint64_t>(b, info + 13), 3u);
  EXPECT_EQ(at<uint64_t>(b, info + 21), 2u);
  EXPECT_EQ(at<uint32_t>(b, info + 29), 0u);
  EXPECT_EQ(at<uint64_t>(b, info + 33), 0u);
  // Info "w" ends at info + 41 and info "h" needs 25 bytes before its offset; six elements of type
  // 0 (F32 in GGUF's numbering) fill 24 bytes, so "h" starts at 32.
  EXPECT_EQ(at<uint64_t>(b, info + 41 + 9 + 4 + 8 + 4), 32u);
}

// Command-line values are type:text; str keeps all after the first colon, and a missing colon,
// unknown tag, unparsable number or mistyped list item gives an empty result.
TEST(GgufWrite, CommandLineValuesParse) {
  EXPECT_EQ(gw::parse_value("u32:5")->u, 5u);
  EXPECT_EQ(gw::parse_value("i64:-3")->i, -3);
  EXPECT_EQ(gw::parse_value("str:a:b c")->s, "a:b c");
  EXPECT_EQ(gw::parse_value("bool:true")->u, 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(gw::parse_value("f32:0.25")->f), 0.25f);
  auto arr = gw::parse_value("arr:str:[\"x\",\"y\"]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->element_type, gw::Type::String);
  ASSERT_EQ(arr->items.size(), 2u);
  EXPECT_EQ(arr->items[1].s, "y");
  EXPECT_FALSE(gw::parse_value("u32"));
  EXPECT_FALSE(gw::parse_value("q9:1"));
  EXPECT_FALSE(gw::parse_value("u32:x"));
  EXPECT_FALSE(gw::parse_value("arr:u8:[\"x\"]"));
}

TEST(GgufWrite, TheToolWritesAModelTheLibraryRuns) {
  init_cpu_only();
  const auto out = (temp_dir() / "from-tool.gguf").string();
  // Paths are single-quoted because the command runs through the shell.
  const std::string cmd = std::string("'") + GGUF_WRITE_TOOL + "' '" + out +
                          "' --version 2 --kv standin.engine=str:tones --kv 'standin.tones.vocab=arr:str:[\"up\",\"down\"]'"
                          " --kv standin.tones.language=str:fi --tensor w:f16:4x4";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Loaded l(out);
  transcribe_testing::ToneWriter w({"up", "down"});
  w.words({"down", "up"}).silence(300);
  ASSERT_EQ(run(l.session, w.samples()), 0);
  const auto t = collect(l.session);
  EXPECT_EQ(t.text, "down up");
  EXPECT_EQ(t.language, "fi");
  // Run with no output path the tool exits non-zero; its complaint on stderr is discarded.
  EXPECT_NE(std::system((std::string("'") + GGUF_WRITE_TOOL + "' 2>/dev/null").c_str()), 0);
}

// The help's example of a phrase list, run as printed, writes the sphinx
// stand-in with those phrases that the tests use (but for its display name).
TEST(GgufWrite, TheHelpsPhraseListExampleWritesThePhraseModel) {
  FILE* pipe = ::popen((std::string("'") + GGUF_WRITE_TOOL + "' --help").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buf[4096];
  // fread returns 0 at end of output, which ends the loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) help.append(buf, n);
  // A non-zero close status means the tool failed; the help text read so far is printed.
  ASSERT_EQ(::pclose(pipe), 0) << help;
  const auto at = help.find("\n  gguf-write phrases.gguf ");
  ASSERT_NE(at, std::string::npos) << help;
  // Drops only the program name and keeps the leading space, so the example's arguments append to
  // the built tool's path.
  const std::string example = help.substr(at + std::string("\n  gguf-write").size());

  const auto dir = temp_dir() / "help-example";
  std::filesystem::create_directories(dir);
  // The example names a relative output file, so it is run from inside the new folder.
  const std::string cmd = "cd '" + dir.string() + "' && '" + GGUF_WRITE_TOOL + "'" + example;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  gw::File expected = tt::sphinx_model({"i would like a cup of coffee", "please open the window"});
  // The example writes no display name, so that key is removed before comparing.
  std::erase_if(expected.metadata, [](const auto& kv) { return kv.first == "general.name"; });
  std::ifstream in(dir / "phrases.gguf", std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  // Compares whole files byte for byte, so key order and values must match exactly.
  EXPECT_EQ(written.str(), gw::encode(expected));
}

}  // namespace
}  // namespace standin_test
