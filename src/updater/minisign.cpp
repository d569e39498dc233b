/*
 * Reads minisign public key and signature files and checks a package against them with libsodium.
 * Each file is split into lines, each base64 line is decoded to an exact byte count, and fixed
 * offsets cut out the algorithm tag, key id, key or signature. The base64 entry points decode the
 * outer layer and pass the file text to the *_file parsers. verify needs both parsed values: it
 * compares key ids, checks the Ed25519 signature over the data or its BLAKE2b digest, then checks
 * the global signature over the signature and the trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"

namespace korva::updater {

namespace {

// Only the start of the untrusted line is checked, with no space required after its colon. The
// trusted prefix includes the space, because the comment text begins right after it.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

UpdateError sig_error(std::string why) { return UpdateError(UpdateError::Kind::Signature, std::move(why)); }

// The lines of a key or signature file, without their "\n" or "\r\n"; a
// final line break does not make an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For example, "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decode_exact(std::string_view b64, std::size_t size) {
  // One object returned on every path (no copy or move of the text).
  std::optional<std::string> bytes = base64::decode(b64);
  // A wrong length gives nullopt, so the fixed offsets the callers cut never reach past the
  // decoded bytes.
  if (bytes && bytes->size() != size) bytes.reset();
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Copies exactly N bytes; from must hold at least N, which the exact-size decode ensures for
  // every caller here.
  std::memcpy(out.data(), from.data(), N);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  // The bytes print from last to first, so {0x01,0x02,0,0,0,0,0,0xAB} reads "AB00000000000201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, UpdateError> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(sig_error("the public key is not a minisign key file"));
  // 42 bytes is 2 for the tag, 8 for the key id and 32 for the key, and the file must consist of
  // exactly the comment line and this one.
  auto raw = decode_exact(lines[1], 42);
  if (!raw || raw->substr(0, 2) != "Ed") return std::unexpected(sig_error("the public key is not an Ed25519 minisign key"));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_file) {
  auto file = base64::decode(base64_file);
  if (!file) return std::unexpected(sig_error("the public key is not base64"));
  return parse_public_key_file(*file);
}

std::expected<Signature, UpdateError> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(sig_error("the signature is not a minisign signature file"));
  // 74 bytes is 2 for the tag, 8 for the key id and 64 for the signature.
  auto raw = decode_exact(lines[1], 74);
  if (!raw) return std::unexpected(sig_error("the signature line is malformed"));
  Signature s;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // "ED" selects the prehashed form and "Ed" signs the data itself; any other tag is refused.
  if (algorithm == "ED") s.prehashed = true;
  else if (algorithm != "Ed") return std::unexpected(sig_error("the signature's algorithm is not supported"));
  copy_into(s.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(s.signature, std::string_view(*raw).substr(10, 64));
  // The trusted comment is everything on its line after "trusted comment: ", with no further
  // trimming.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_exact(lines[3], 64);
  if (!global) return std::unexpected(sig_error("the trusted comment's signature is malformed"));
  copy_into(s.global_signature, *global);
  return s;
}

std::expected<Signature, UpdateError> parse_signature(std::string_view base64_file) {
  auto file = base64::decode(base64_file);
  if (!file) return std::unexpected(sig_error("the signature is not base64"));
  return parse_signature_file(*file);
}

std::expected<void, UpdateError> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (sodium_init() < 0) return std::unexpected(sig_error("the signature library is not available"));
  // Comparing key ids before any cryptographic check gives a clear error, naming both ids, for a
  // package signed with a different key.
  if (signature.key_id != key.key_id)
    return std::unexpected(sig_error(fmt::format("the package is signed with key {}, not with the update key {}",
                                                 key_id_text(signature.key_id), key_id_text(key.key_id))));
  int checked;
  if (signature.prehashed) {
    // crypto_generichash is BLAKE2b, and with crypto_generichash_BYTES_MAX (64 bytes) and no key
    // it produces the 512-bit digest that the prehashed form signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0) != 0)
      return std::unexpected(sig_error("the package's digest could not be computed"));
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), bytes(data), data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(sig_error("the package's signature does not verify"));
  // The global signature covers the 64 signature bytes followed by the comment's text, so an
  // altered comment fails here even after the data signature has verified.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes(global), global.size(), key.key.data()) != 0)
    return std::unexpected(sig_error("the signature's trusted comment does not verify"));
  return {};
}

}  // namespace korva::updater
