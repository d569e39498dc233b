// Packing the built front end into the executable's asset table: each file as
// its own Brotli stream (window 22 bits; stored uncompressed when compression
// does not make it smaller), the hashes of the pages' inline styles, a perfect
// hash over the keys, and the C++ source that holds it all.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korva::webui::pack {

inline constexpr int kWindowBits = 22;

// A Brotli stream that carries `data` as it is: uncompressed meta-blocks of at
// most 16 MiB, then an empty last meta-block. Empty data gives the empty
// stream.
std::string stored_stream(std::string_view data);

// `data` compressed at the highest quality with a 22-bit window.
std::string compressed_stream(std::string_view data);

// The smaller of the two; the stored form when compression does not help.
std::string encode_asset(std::string_view data);

// "'sha256-" + base64 of the SHA-256 of `text` + "'", as a policy lists it.
std::string csp_sha256(std::string_view text);

// The hashes of a page's inline <style> elements, in document order. A page
// with an inline script (a <script> element without a src attribute) is
// refused: the pages' policy would block it.
std::expected<std::vector<std::string>, std::string> page_style_hashes(std::string_view html);

struct PackedFile {
  std::string key;     // "/" + the path below the folder, with "/" separators
  std::string stored;  // the Brotli stream
  std::size_t size = 0;
  std::vector<std::string> style_hashes;  // pages only
};

// Every regular file below `root`, ordered by key. The stored streams are
// checked to decode to the files again.
std::expected<std::vector<PackedFile>, std::string> pack_folder(const std::filesystem::path& root);

// The C++ source of the table: a function `qualified_function` (for example
// "korva::webui::front_end_table") returning the `AssetTable`.
std::expected<std::string, std::string> table_source(const std::vector<PackedFile>& files,
                                                     std::string_view qualified_function);

}  // namespace korva::webui::pack
