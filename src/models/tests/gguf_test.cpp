/*
 * Tests the GGUF metadata reader: read_gguf_metadata on files and parse_gguf_metadata on byte
 * strings. Fixtures are built with gguf_write, which can also misdeclare counts, versions and
 * magic, or are raw bytes cut or patched at fixed offsets. The reader keeps seven keys, namely
 * name, architecture, variant, languages and three capability flags, and classifies the
 * architecture. Malformed, truncated, oversized or unsupported input yields the default
 * GgufMetadata, kUnread, rather than a partial result, and declared counts and lengths are checked
 * against limits before use.
 */
#include "models/gguf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gguf_write.h"
#include "models/tests/temp_dir.h"

namespace korva::models {
namespace {

namespace gw = korva::gguf_write;
using V = gw::Value;

class GgufReader : public ::testing::Test {
 protected:
  // Writes a built file and reports the writer's error text if writing fails.
  std::filesystem::path write(const gw::File& file, const std::string& name = "m.gguf") {
    auto path = dir_.path() / name;
    auto r = gw::write_file(path, file);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return path;
  }
  // Writes raw bytes unchanged, for cut or patched encodings.
  std::filesystem::path write_bytes(const std::string& bytes, const std::string& name = "raw.gguf") {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempDir dir_;
};

// lang_detect is stored as i32 -3 and translate as u8 0, so the reader must turn any nonzero
// integer into true and zero into false.
gw::File full_file() {
  gw::File f;
  f.set("general.name", V::string("Tiny Whisper"))
      .set("general.architecture", V::string("whisper"))
      .set("stt.variant", V::string("tiny"))
      .set("general.languages", V::strings({"en", "de"}))
      .set("stt.capability.streaming", V::boolean(true))
      .set("stt.capability.translate", V::u8(0))
      .set("stt.capability.lang_detect", V::i32(-3));
  return f;
}

// Default metadata: every field empty, the result of any read that fails.
const GgufMetadata kUnread{};

TEST_F(GgufReader, ReadsTheSevenKeys) {
  gw::File f = full_file();
  // An extra unkept key before the seven must be skipped without disturbing them.
  f.metadata.insert(f.metadata.begin(), {"general.file_type", V::u32(7)});
  GgufMetadata m = read_gguf_metadata(write(f));
  EXPECT_EQ(m.name, "Tiny Whisper");
  EXPECT_EQ(m.architecture, "whisper");
  EXPECT_EQ(m.variant, "tiny");
  EXPECT_EQ(m.languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(m.streaming, true);
  EXPECT_EQ(m.translate, false);
  EXPECT_EQ(m.lang_detect, true);
  EXPECT_EQ(m.architecture_status, ArchitectureStatus::Known);
}

TEST_F(GgufReader, HostileHeadersAreUnread) {
  // Three bytes are too short for the magic, and a missing file reads as unread too.
  EXPECT_EQ(read_gguf_metadata(write_bytes("GGU")), kUnread);
  EXPECT_EQ(read_gguf_metadata(dir_.path() / "missing.gguf"), kUnread);
  gw::File bad_magic = full_file();
  bad_magic.magic = "GGML";
  EXPECT_EQ(read_gguf_metadata(write(bad_magic)), kUnread);
  // Versions 1 and 4 are refused; version 2 is accepted.
  for (std::uint32_t version : {1u, 4u}) {
    gw::File f = full_file();
    f.version = version;
    EXPECT_EQ(read_gguf_metadata(write(f)), kUnread) << version;
  }
  gw::File v2 = full_file();
  v2.version = 2;
  EXPECT_EQ(read_gguf_metadata(write(v2)).architecture_status, ArchitectureStatus::Known);

  // A count the file cannot hold: the pairs end early.
  gw::File many;
  many.set("general.name", V::string("x"));
  many.declared_kv_count = 1'000'000;
  EXPECT_EQ(read_gguf_metadata(write(many)), kUnread);
  many.declared_kv_count = 1'000'001;
  EXPECT_EQ(read_gguf_metadata(write(many)), kUnread);

  // A huge tensor count is ignored.
  gw::File tensors = full_file();
  // The tensor count is not used when reading metadata, so even the largest value does not matter.
  tensors.declared_tensor_count = ~0ull;
  EXPECT_EQ(read_gguf_metadata(write(tensors)).name, "Tiny Whisper");
}

TEST_F(GgufReader, DeclaredCountsAreNeverTrusted) {
  // A kept array claiming 2^24 elements, and unkept arrays and strings lying
  // about their sizes: all refused or found truncated without allocating.
  gw::File kept;
  V langs = V::strings({"en"});
  // 2^24 elements declared for a kept array is refused before any allocation.
  langs.declared_count = 16'777'216;
  kept.set("general.languages", langs);
  EXPECT_EQ(read_gguf_metadata(write(kept)), kUnread);

  gw::File too_long;
  V big = V::u32s({1});
  // An unkept array declaring 2^24 + 1 elements of 4 bytes cannot fit, so the read fails before
  // reaching general.name.
  big.declared_count = 16'777'217;
  too_long.set("x.big", big).set("general.name", V::string("n"));
  EXPECT_EQ(read_gguf_metadata(write(too_long)), kUnread);

  // 2^64-1 elements of 8 bytes: refused, no overflow.
  gw::File wrap;
  V w = V::array(gw::Type::U64, {});
  // 2^64 - 1 elements times 8 bytes would wrap a 64-bit size; the reader refuses instead of
  // computing it.
  w.declared_count = ~0ull;
  wrap.set("x.wrap", w);
  EXPECT_EQ(read_gguf_metadata(write(wrap)), kUnread);

  // A string length past the 64 MiB limit.
  std::string raw = gw::encode(full_file());
  // The first key's length field sits at offset 24.
  std::uint64_t huge = 67'108'865;
  // Offset 24 is past magic (4), version (4), tensor count (8) and key count (8); the copy is in
  // host byte order.
  raw.replace(24, 8, reinterpret_cast<const char*>(&huge), 8);
  EXPECT_EQ(read_gguf_metadata(write_bytes(raw)), kUnread);
}

TEST_F(GgufReader, TruncatedFilesAreUnread) {
  std::string raw = gw::encode(full_file());
  // Cuts fall inside the header, inside the first key, mid-file and one byte short of the end.
  for (std::size_t cut : {std::size_t{10}, std::size_t{30}, raw.size() / 2, raw.size() - 1}) {
    EXPECT_EQ(read_gguf_metadata(write_bytes(raw.substr(0, cut))), kUnread) << cut;
  }
}

TEST_F(GgufReader, NestedArraysAreRefusedUntilTheSeventhKey) {
  V nested = V::array(gw::Type::Array, {V::u32s({1})});
  gw::File after = full_file();
  // Appended after the seven kept keys, the nested array is never reached, so the read succeeds.
  after.set("x.nested", nested);
  EXPECT_EQ(read_gguf_metadata(write(after)).name, "Tiny Whisper");

  gw::File before = full_file();
  // Placed among the kept keys, the nested array is reached and fails the whole read.
  before.metadata.insert(before.metadata.begin() + 3, {"x.nested", nested});
  EXPECT_EQ(read_gguf_metadata(write(before)), kUnread);

  gw::File kept;
  kept.set("general.languages", nested);
  EXPECT_EQ(read_gguf_metadata(write(kept)), kUnread);
}

TEST_F(GgufReader, ValueTypesOfKeptKeys) {
  struct Case {
    const char* what;
    V value;
    std::optional<bool> flag;
  };
  // Accepted flag types here are u32, bool, i8 and i32, with any nonzero value true; u16, u64, f32
  // and strings leave the flag unset.
  std::vector<Case> cases{
      {"u16 1", V::u16(1), std::nullopt},   {"u32 2", V::u32(2), true},
      {"bool byte 2", V::boolean_byte(2), true}, {"i8 0", V::i8(0), false},
      {"i32 -1", V::i32(-1), true},        {"u64 1", V::u64(1), std::nullopt},
      {"f32 1", V::f32(1), std::nullopt},  {"string", V::string("1"), std::nullopt},
  };
  for (const Case& c : cases) {
    gw::File f;
    f.set("stt.capability.streaming", c.value);
    GgufMetadata m = read_gguf_metadata(write(f));
    EXPECT_EQ(m.streaming, c.flag) << c.what;
    // No architecture key means the status is Unlisted.
    EXPECT_EQ(m.architecture_status, ArchitectureStatus::Unlisted) << c.what;
  }

  gw::File int_name;
  int_name.set("general.name", V::i32(5));
  // A name of the wrong type is ignored rather than failing the read.
  EXPECT_EQ(read_gguf_metadata(write(int_name)).name, std::nullopt);

  // Known architectures match case-sensitively, so "Whisper" and an empty name are Unlisted.
  for (auto [arch, status] : {std::pair{"Whisper", ArchitectureStatus::Unlisted},
                              std::pair{"whisper", ArchitectureStatus::Known},
                              std::pair{"moonshine_streaming", ArchitectureStatus::Known},
                              std::pair{"", ArchitectureStatus::Unlisted}}) {
    gw::File f;
    f.set("general.architecture", V::string(arch));
    EXPECT_EQ(read_gguf_metadata(write(f)).architecture_status, status) << arch;
  }

  gw::File empty_langs;
  empty_langs.set("general.languages", V::array(gw::Type::String, {}));
  // An empty string array gives an empty list, distinct from an absent one; numbers or a single
  // string give no list.
  EXPECT_EQ(read_gguf_metadata(write(empty_langs)).languages, std::vector<std::string>{});
  gw::File numbers;
  numbers.set("general.languages", V::u32s({1, 2}));
  EXPECT_EQ(read_gguf_metadata(write(numbers)).languages, std::nullopt);
  gw::File text;
  text.set("general.languages", V::string("en"));
  EXPECT_EQ(read_gguf_metadata(write(text)).languages, std::nullopt);
}

TEST_F(GgufReader, KeptArrayLimitAndRepeatedKeys) {
  // 4097 strings exceed the 4096-element limit for a kept key, but the same array under an unkept
  // key is skipped.
  std::vector<std::string> many(4097, "en");
  gw::File kept;
  kept.set("general.languages", V::strings(many));
  EXPECT_EQ(read_gguf_metadata(write(kept)), kUnread);
  gw::File unkept;
  unkept.set("x.langs", V::strings(many)).set("general.name", V::string("ok"));
  EXPECT_EQ(read_gguf_metadata(write(unkept)).name, "ok");

  gw::File twice;
  // When a key repeats, the last value wins.
  twice.set("general.name", V::string("first")).set("general.name", V::string("last"));
  EXPECT_EQ(read_gguf_metadata(write(twice)).name, "last");

  gw::File bad_utf8;
  bad_utf8.set("general.name", V::string("a\xff" "b"));
  // An invalid UTF-8 byte is replaced inside the name instead of failing the read.
  EXPECT_EQ(read_gguf_metadata(write(bad_utf8)).name, "a\xEF\xBF\xBD" "b");
}

// The reader grows its read window as needed: 100 KiB and 15 MiB of padding still fit, but a 20
// MiB name exceeds the 16 MiB ceiling.
TEST_F(GgufReader, WindowGrowsUpToSixteenMebibytes) {
  gw::File long_meta;
  long_meta.set("x.pad", V::string(std::string(100 * 1024, 'p'))).set("general.name", V::string("after"));
  EXPECT_EQ(read_gguf_metadata(write(long_meta)).name, "after");

  gw::File near_limit;
  near_limit.set("x.pad", V::string(std::string(15 * 1024 * 1024, 'p'))).set("general.name", V::string("end"));
  EXPECT_EQ(read_gguf_metadata(write(near_limit)).name, "end");

  gw::File huge_name;
  huge_name.set("general.name", V::string(std::string(20 * 1024 * 1024, 'n')));
  EXPECT_EQ(read_gguf_metadata(write(huge_name)), kUnread);
}

TEST(GgufParse, NeedMoreCarriesTheFieldEnd) {
  std::string raw = gw::encode(full_file());
  // NeedMore reports where the unfinished field ends: cut at 2 the magic ends at 4, then version
  // at 8, tensor count at 16 and key count at 24.
  for (auto [cut, end] : {std::pair<std::size_t, std::uint64_t>{2, 4}, {6, 8}, {12, 16}, {20, 24}}) {
    auto r = parse_gguf_metadata(std::string_view(raw).substr(0, cut));
    ASSERT_TRUE(std::holds_alternative<GgufParseError>(r));
    EXPECT_EQ(std::get<GgufParseError>(r).kind, GgufParseError::Kind::NeedMore);
    EXPECT_EQ(std::get<GgufParseError>(r).end, end);
  }
  std::string bad = raw;
  // An all-ones first key length trips the string length limit.
  bad.replace(24, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8));
  auto r = parse_gguf_metadata(bad);
  ASSERT_TRUE(std::holds_alternative<GgufParseError>(r));
  EXPECT_EQ(std::get<GgufParseError>(r).message, "string length too large");

  gw::File unknown;
  unknown.set("x.a", V::u8(1));
  std::string u = gw::encode(unknown);
  // The value type follows the 8-byte key length and the 3-byte key.
  u[24 + 8 + 3] = 13;
  auto r2 = parse_gguf_metadata(u);
  ASSERT_TRUE(std::holds_alternative<GgufParseError>(r2));
  EXPECT_EQ(std::get<GgufParseError>(r2).message, "unknown value type");
}

}  // namespace
}  // namespace korva::models
