/*
 * Reads the header of a GGUF model file and keeps only the few metadata keys the registry uses:
 * name, architecture, variant, languages and three capability flags. read_gguf_metadata reads a
 * prefix of the file and hands it to parse_gguf_metadata. That parser walks the key-value section
 * through a bounds-checked Cursor, skipping unwanted values and decoding kept ones. Running out of
 * bytes gives a NeedMore error with the offset reached, and the reader retries with a larger
 * window. gguf_metadata_from_map turns the kept values into typed fields and checks the
 * architecture against the known speech list. Any invalid or unreadable file yields default
 * metadata rather than an error.
 */
#include "models/gguf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace korva::models {

namespace {

// parse_gguf_metadata stops once the map holds as many keys as this array, so the array must list
// each key once.
constexpr std::array<std::string_view, 7> kKeptKeys{
    "general.name",          "general.architecture",     "stt.variant",
    "general.languages",     "stt.capability.streaming", "stt.capability.translate",
    "stt.capability.lang_detect"};

// Compared exactly, case included, with general.architecture.
constexpr std::array<std::string_view, 22> kKnownArchitectures{
    "moss",        "cohere",     "canary",         "gigaam",           "medasr",
    "whisper",     "voxtral",    "granite",        "parakeet",         "qwen3_asr",
    "moonshine",   "cohere_asr", "sensevoice",     "sortformer",       "canary_qwen",
    "granite_nar", "funasr_nano", "granite5_ctc",  "granite_speech",   "voxtral_realtime",
    "granite_speech_nar", "moonshine_streaming"};

bool is_kept(std::string_view key) {
  return std::find(kKeptKeys.begin(), kKeptKeys.end(), key) != kKeptKeys.end();
}

// end is how long the prefix must be for the failed step to succeed; read_gguf_metadata sizes its
// next read from it.
GgufParseError need_more(std::uint64_t end) { return {GgufParseError::Kind::NeedMore, end, {}}; }
GgufParseError invalid(std::string message) {
  return {GgufParseError::Kind::Invalid, 0, std::move(message)};
}

// Width of a fixed-size value type; 0 for strings, arrays and unknown types.
std::uint64_t fixed_width(std::uint32_t type) {
  // Widths follow read_value's decoding: codes 0, 1 and 7 are the 8-bit and bool kinds, and 10 to
  // 12 the 64-bit ones.
  switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
  }
}

// A read position over a byte prefix. Every move except take() checks bounds first and reports
// running out as NeedMore rather than Invalid.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  // Makes sure `n` more bytes are there; the error is what the parse ends with.
  std::optional<GgufParseError> ensure(std::uint64_t n) const {
    // Guards pos_ + n against wrapping, e.g. a length of 2^64 - 1 read from a corrupt file.
    if (n > std::numeric_limits<std::uint64_t>::max() - pos_) return invalid("length overflow");
    std::uint64_t end = pos_ + n;
    if (end > data_.size()) return need_more(end);
    return std::nullopt;
  }
  std::optional<GgufParseError> skip(std::uint64_t n) {
    if (auto e = ensure(n)) return e;
    pos_ += n;
    return std::nullopt;
  }
  template <class T>
  std::optional<GgufParseError> read(T& out) {
    // Raw byte copy, so T must be trivially copyable and read in file byte order.
    if (auto e = ensure(sizeof(T))) return e;
    // Little-endian in the file; the hosts this runs on are little-endian too.
    std::memcpy(&out, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return std::nullopt;
  }
  // Unchecked: callers must call ensure(n) first, as read_string does.
  std::string_view take(std::uint64_t n) {
    std::string_view v = data_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  std::string_view data_;
  std::uint64_t pos_ = 0;
};

std::optional<GgufParseError> read_string(Cursor& c, std::string& out) {
  std::uint64_t len = 0;
  if (auto e = c.read(len)) return e;
  // The cap is checked before ensure, so a corrupt length is rejected instead of asking the reader
  // to grow its window toward it.
  if (len > kGgufMaxString) return invalid("string length too large");
  if (auto e = c.ensure(len)) return e;
  // Bytes pass through text::lossy_utf8 instead of failing the parse.
  out = text::lossy_utf8(c.take(len));
  return std::nullopt;
}

std::optional<GgufParseError> skip_string(Cursor& c) {
  std::uint64_t len = 0;
  if (auto e = c.read(len)) return e;
  if (len > kGgufMaxString) return invalid("string length too large");
  return c.skip(len);
}

// An array is an element type, a 64-bit count, then the elements.
std::optional<GgufParseError> skip_value(Cursor& c, std::uint32_t type) {
  if (type > 12) return invalid("unknown value type");
  if (type == 8) return skip_string(c);
  if (type != 9) return c.skip(fixed_width(type));
  std::uint32_t element = 0;
  if (auto e = c.read(element)) return e;
  if (element == 9) return invalid("nested arrays are not allowed");
  std::uint64_t count = 0;
  if (auto e = c.read(count)) return e;
  if (count > kGgufMaxArray) return invalid("array length too large");
  if (element > 12) return invalid("unknown array element type");
  // String elements carry their own lengths, so they are skipped one by one.
  if (element == 8) {
    for (std::uint64_t k = 0; k < count; ++k) {
      if (auto e = skip_string(c)) return e;
    }
    return std::nullopt;
  }
  // At most 2^24 elements of at most 8 bytes: no overflow here.
  return c.skip(count * fixed_width(element));
}

std::optional<GgufParseError> read_value(Cursor& c, std::uint32_t type, GgufValue& out) {
  using K = GgufValue::Kind;
  // Integers widen into u or i by signedness, with kind recording the stored width.
  auto unsigned_of = [&](auto tag, K kind) -> std::optional<GgufParseError> {
    decltype(tag) v{};
    if (auto e = c.read(v)) return e;
    out.kind = kind;
    out.u = v;
    return std::nullopt;
  };
  auto signed_of = [&](auto tag, K kind) -> std::optional<GgufParseError> {
    decltype(tag) v{};
    if (auto e = c.read(v)) return e;
    out.kind = kind;
    out.i = v;
    return std::nullopt;
  };
  switch (type) {
    case 0: return unsigned_of(std::uint8_t{}, K::U8);
    case 1: return signed_of(std::int8_t{}, K::I8);
    case 2: return unsigned_of(std::uint16_t{}, K::U16);
    case 3: return signed_of(std::int16_t{}, K::I16);
    case 4: return unsigned_of(std::uint32_t{}, K::U32);
    case 5: return signed_of(std::int32_t{}, K::I32);
    case 10: return unsigned_of(std::uint64_t{}, K::U64);
    case 11: return signed_of(std::int64_t{}, K::I64);
    case 6: {
      float v = 0;
      if (auto e = c.read(v)) return e;
      out.kind = K::F32;
      out.f = v;
      return std::nullopt;
    }
    case 12: {
      double v = 0;
      if (auto e = c.read(v)) return e;
      out.kind = K::F64;
      out.f = v;
      return std::nullopt;
    }
    case 7: {
      std::uint8_t v = 0;
      if (auto e = c.read(v)) return e;
      out.kind = K::Bool;
      out.b = v != 0;
      return std::nullopt;
    }
    case 8:
      out.kind = K::String;
      return read_string(c, out.s);
    case 9: {
      std::uint32_t element = 0;
      if (auto e = c.read(element)) return e;
      if (element == 9) return invalid("nested arrays are not allowed");
      std::uint64_t count = 0;
      if (auto e = c.read(count)) return e;
      if (count > kGgufMaxArray) return invalid("array length too large");
      // Kept arrays have a tighter cap than skipped ones because each item is stored.
      if (count > kGgufMaxKeptArray) return invalid("stored array length too large");
      out.kind = K::Array;
      out.items.clear();
      // The reservation is capped at 1024, so a large declared count cannot allocate before its
      // bytes are seen.
      out.items.reserve(std::min<std::uint64_t>(count, 1024));
      for (std::uint64_t k = 0; k < count; ++k) {
        GgufValue item;
        // Recursion is one level deep because nested arrays were rejected above.
        if (auto e = read_value(c, element, item)) return e;
        out.items.push_back(std::move(item));
      }
      return std::nullopt;
    }
    default: return invalid("unknown value type");
  }
}

}  // namespace

bool is_known_stt_architecture(std::string_view name) {
  return std::find(kKnownArchitectures.begin(), kKnownArchitectures.end(), name) !=
         kKnownArchitectures.end();
}

// Header: 4-byte magic, version 2 or 3, then the tensor count and the key-value count; a short
// prefix gives NeedMore here as well.
std::variant<GgufMap, GgufParseError> parse_gguf_metadata(std::string_view prefix) {
  Cursor c(prefix);
  std::array<char, 4> magic{};
  if (auto e = c.read(magic)) return *e;
  // Header errors carry no message; read_gguf_metadata only looks at the kind.
  if (std::string_view(magic.data(), 4) != "GGUF") return invalid("");
  std::uint32_t version = 0;
  if (auto e = c.read(version)) return *e;
  if (version != 2 && version != 3) return invalid("");
  std::uint64_t tensors = 0;
  if (auto e = c.read(tensors)) return *e;
  std::uint64_t pairs = 0;
  if (auto e = c.read(pairs)) return *e;
  if (pairs > kGgufMaxKeyValues) return invalid("");

  GgufMap map;
  for (std::uint64_t n = 0; n < pairs; ++n) {
    std::string key;
    if (auto e = read_string(c, key)) return *e;
    std::uint32_t type = 0;
    if (auto e = c.read(type)) return *e;
    if (!is_kept(key)) {
      if (auto e = skip_value(c, type)) return *e;
      continue;
    }
    GgufValue value;
    if (auto e = read_value(c, type, value)) return *e;
    // A repeated kept key overwrites the earlier value.
    map[key] = std::move(value);
    // Stops as soon as every kept key is found, so the rest of the metadata need not fit in the
    // prefix.
    if (map.size() == kKeptKeys.size()) break;
  }
  return map;
}

// Only 8- and 32-bit integers and booleans count, with nonzero meaning true; any other kind, such
// as the string "true", gives no value.
std::optional<bool> gguf_flag(const GgufMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  const GgufValue& v = it->second;
  switch (v.kind) {
    case GgufValue::Kind::U8:
    case GgufValue::Kind::U32: return v.u != 0;
    case GgufValue::Kind::I8:
    case GgufValue::Kind::I32: return v.i != 0;
    case GgufValue::Kind::Bool: return v.b;
    default: return std::nullopt;
  }
}

GgufMetadata gguf_metadata_from_map(const GgufMap& map) {
  GgufMetadata out;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = map.find(key);
    if (it == map.end() || it->second.kind != GgufValue::Kind::String) return std::nullopt;
    return it->second.s;
  };
  out.name = text("general.name");
  out.architecture = text("general.architecture");
  out.variant = text("stt.variant");
  // Languages are kept only when every item is a string; a single non-string item drops the whole
  // list.
  if (auto it = map.find("general.languages");
      it != map.end() && it->second.kind == GgufValue::Kind::Array) {
    std::vector<std::string> languages;
    bool all_text = true;
    for (const GgufValue& item : it->second.items) {
      if (item.kind != GgufValue::Kind::String) {
        all_text = false;
        break;
      }
      languages.push_back(item.s);
    }
    if (all_text) out.languages = std::move(languages);
  }
  out.streaming = gguf_flag(map, "stt.capability.streaming");
  out.translate = gguf_flag(map, "stt.capability.translate");
  out.lang_detect = gguf_flag(map, "stt.capability.lang_detect");
  // Unlisted covers a missing, empty or unrecognised architecture.
  out.architecture_status = out.architecture && !out.architecture->empty() &&
                                    is_known_stt_architecture(*out.architecture)
                                ? ArchitectureStatus::Known
                                : ArchitectureStatus::Unlisted;
  return out;
}

namespace {

// Reads up to `window` bytes from the start of the file; none on failure.
std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t window) {
  // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buf(window, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < window) {
    ssize_t got = ::read(fd, buf.data() + filled, window - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    // Zero means end of file; the shorter buffer then tells read_gguf_metadata the whole file was
    // read.
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno == EPIPE) break;  // counts as the end of the file
    failed = true;
    break;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  buf.resize(filled);
  return buf;
}

}  // namespace

GgufMetadata read_gguf_metadata(const std::filesystem::path& path) {
  // Returned for every failure: unopenable, invalid, truncated, or too large to parse within the
  // cap.
  const GgufMetadata unread{};
  std::size_t window = kGgufFirstWindow;
  for (;;) {
    std::optional<std::string> bytes = read_prefix(path, window);
    if (!bytes) return unread;
    auto parsed = parse_gguf_metadata(*bytes);
    if (auto* map = std::get_if<GgufMap>(&parsed)) return gguf_metadata_from_map(*map);
    const GgufParseError& error = std::get<GgufParseError>(parsed);
    if (error.kind == GgufParseError::Kind::Invalid) return unread;
    // A read shorter than the window already holds the whole file, so a larger window cannot
    // satisfy NeedMore.
    if (bytes->size() < window) return unread;  // the file ends before its metadata
    // Grows to at least double, or straight to the offset the parse needed, e.g. from 1,000,000
    // bytes an end of 5,000,000 gives 5,000,000 while an end of 1,200,000 gives 2,000,000.
    std::uint64_t grown = std::max<std::uint64_t>(std::uint64_t{window} * 2, error.end);
    grown = std::min<std::uint64_t>(grown, kGgufLargestWindow);
    // Once at the cap the window cannot grow, which also ends the loop; kept keys beyond
    // kGgufLargestWindow read as unread.
    if (grown <= window) return unread;
    window = static_cast<std::size_t>(grown);
  }
}

}  // namespace korva::models
