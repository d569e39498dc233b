#include "webui/pack/asset_pack.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include "base/base64.h"
#include "webui/assets.h"
#include "webui/perfect_hash.h"

namespace korva::webui::pack {

namespace {

// Brotli writes its bit fields least significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if (value >> i & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void bytes(std::string_view data) {
    align();
    out_.append(data);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;
};

void put_window_bits(BitWriter& w) {
  // WBITS for 18..24: a one, then three bits of (window - 17).
  w.put(1, 1);
  w.put(kWindowBits - 17, 3);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Attribute names of a start tag, from just after its name to its ">".
struct StartTag {
  std::vector<std::string> attributes;
  std::size_t end = std::string_view::npos;  // index after ">"
};

StartTag read_start_tag(std::string_view html, std::size_t i) {
  StartTag tag;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    tag.attributes.push_back(lower(html.substr(name_start, i - name_start)));
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

std::string cpp_string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);  // three octal digits never run into the next character
    }
  }
  return out + "\"";
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return std::nullopt;
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(data.data(), size)) return std::nullopt;
  return data;
}

}  // namespace

std::string stored_stream(std::string_view data) {
  BitWriter w;
  put_window_bits(w);
  constexpr std::size_t kMaxBlock = std::size_t{1} << 24;
  for (std::size_t at = 0; at < data.size(); at += kMaxBlock) {
    std::size_t len = std::min(kMaxBlock, data.size() - at);
    // ISLAST 0; MNIBBLES as few as hold len - 1 (4, 5 or 6: coded 0, 1, 2);
    // MLEN - 1; ISUNCOMPRESSED 1; then the bytes from the next byte boundary.
    std::size_t nibbles = len - 1 < (1u << 16) ? 4 : len - 1 < (1u << 20) ? 5 : 6;
    w.put(0, 1);
    w.put(static_cast<std::uint32_t>(nibbles - 4), 2);
    w.put(static_cast<std::uint32_t>(len - 1), static_cast<int>(nibbles * 4));
    w.put(1, 1);
    w.bytes(data.substr(at, len));
  }
  // ISLAST 1, ISLASTEMPTY 1.
  w.put(1, 1);
  w.put(1, 1);
  return w.take();
}

std::string compressed_stream(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) out.resize(16);  // sizes too large to bound get no room at all
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return stored_stream(data);
  out.resize(size);
  return out;
}

std::string encode_asset(std::string_view data) {
  std::string packed = compressed_stream(data);
  if (!data.empty() && packed.size() >= data.size()) return stored_stream(data);
  return packed;
}

std::string csp_sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64::encode(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
}

std::expected<std::vector<std::string>, std::string> page_style_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  const std::string folded = lower(html);  // end tags are found without regard to case
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    std::size_t name_start = i + 1, name_end = name_start;
    while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    std::string name = lower(html.substr(name_start, name_end - name_start));
    if (name != "script" && name != "style") {
      i = name_end;
      continue;
    }
    StartTag tag = read_start_tag(html, name_end);
    if (tag.end == std::string_view::npos) return std::unexpected(fmt::format("unterminated <{}> tag", name));
    std::size_t close = folded.find("</" + name, tag.end);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("<{}> element without its end tag", name));
    if (name == "script") {
      bool has_src = std::find(tag.attributes.begin(), tag.attributes.end(), "src") != tag.attributes.end();
      if (!has_src) return std::unexpected(std::string("inline script: the pages' policy admits scripts only from files"));
    } else {
      hashes.push_back(csp_sha256(html.substr(tag.end, close - tag.end)));
    }
    i = close + 2;
  }
  return hashes;
}

std::expected<std::vector<PackedFile>, std::string> pack_folder(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return std::unexpected(fmt::format("not a folder: {}", root.string()));
  std::vector<PackedFile> files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = std::filesystem::relative(it->path(), root, ec).generic_string();
    if (ec) break;
    std::optional<std::string> data = read_file(it->path());
    if (!data) return std::unexpected(fmt::format("cannot read {}", it->path().string()));
    PackedFile f;
    f.key = "/" + rel;
    f.size = data->size();
    f.stored = encode_asset(*data);
    auto check = decode_stream(std::span(reinterpret_cast<const std::uint8_t*>(f.stored.data()), f.stored.size()), f.size);
    if (!check || *check != *data) return std::unexpected(fmt::format("{} does not decode to itself", f.key));
    if (lower(f.key).ends_with(".html")) {
      auto hashes = page_style_hashes(*data);
      if (!hashes) return std::unexpected(fmt::format("{}: {}", f.key, hashes.error()));
      f.style_hashes = std::move(*hashes);
    }
    files.push_back(std::move(f));
  }
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), ec.message()));
  std::sort(files.begin(), files.end(), [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
  return files;
}

std::expected<std::string, std::string> table_source(const std::vector<PackedFile>& files,
                                                     std::string_view qualified_function) {
  std::size_t cut = qualified_function.rfind("::");
  std::string_view ns = cut == std::string_view::npos ? std::string_view() : qualified_function.substr(0, cut);
  std::string_view fn = cut == std::string_view::npos ? qualified_function : qualified_function.substr(cut + 2);
  if (fn.empty()) return std::unexpected(std::string("the table needs a function name"));

  std::vector<std::string> keys;
  for (const PackedFile& f : files) keys.push_back(f.key);
  auto layout = build_phf(keys);
  if (!layout) return std::unexpected(layout.error());
  std::vector<std::size_t> file_in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[layout->slot_of_key[i]] = i;

  std::string out = fmt::format("// Generated by korva-pack-assets from {} files; do not edit.\n", files.size());
  out += "#include <cstdint>\n\n#include \"webui/assets.h\"\n\n";
  if (!ns.empty()) out += fmt::format("namespace {} {{\n\n", ns);
  out += "namespace {\n\nusing korva::webui::AssetEntry;\nusing korva::webui::CspHash;\n"
         "using korva::webui::Displacement;\nusing korva::webui::HashKind;\nusing korva::webui::PageHashes;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& s = files[i].stored;
    out += fmt::format("// {}\nalignas(16) const std::uint8_t kStream{}[{}] = {{", files[i].key, i, s.size());
    for (std::size_t b = 0; b < s.size(); ++b) {
      if (b % 24 == 0) out += "\n";
      out += fmt::format("{},", static_cast<unsigned>(static_cast<unsigned char>(s[b])));
    }
    out += "\n};\n\n";
  }
  if (!files.empty()) {
    out += "const AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      std::size_t i = file_in_slot[slot];
      out += fmt::format("    {{{}, kStream{}, {}, {}}},\n", cpp_string_literal(files[i].key), i, files[i].stored.size(),
                         files[i].size);
    }
    out += "};\n\nconst Displacement kDisplacements[] = {\n";
    for (const Displacement& d : layout->displacements) out += fmt::format("    {{{}u, {}u}},\n", d.d1, d.d2);
    out += "};\n\n";
  }
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].style_hashes.empty()) continue;
    pages.push_back(i);
    out += fmt::format("const CspHash kPageHashes{}[] = {{\n", i);
    for (const std::string& h : files[i].style_hashes)
      out += fmt::format("    {{HashKind::Style, {}}},\n", cpp_string_literal(h));
    out += "};\n\n";
  }
  if (!pages.empty()) {
    out += "const PageHashes kPages[] = {\n";
    for (std::size_t i : pages) out += fmt::format("    {{{}, kPageHashes{}}},\n", cpp_string_literal(files[i].key), i);
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += fmt::format("korva::webui::AssetTable {}() {{\n  korva::webui::AssetTable table;\n", fn);
  out += fmt::format("  table.seed = {}ull;\n", layout->seed);
  if (!files.empty()) out += "  table.displacements = kDisplacements;\n  table.entries = kEntries;\n";
  if (!pages.empty()) out += "  table.page_hashes = kPages;\n";
  out += "  return table;\n}\n";
  if (!ns.empty()) out += fmt::format("\n}}  // namespace {}\n", ns);
  return out;
}

}  // namespace korva::webui::pack
