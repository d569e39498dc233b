// The minisign formats the update packages are signed in, and their check.
//
// Public key file: an "untrusted comment:" line, then base64 of 42 bytes:
// "Ed", the 8-byte key id, the 32-byte Ed25519 key.
// Signature file: an "untrusted comment:" line; base64 of 74 bytes: "Ed" (the
// signature covers the file) or "ED" (it covers the file's BLAKE2b-512
// digest), the key id, the 64-byte signature; a "trusted comment: " line; base64
// of the 64-byte global signature, which covers the signature followed by the
// trusted comment's text, so that the comment cannot be changed either.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace korva::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const KeyId& id);

std::expected<PublicKey, UpdateError> parse_public_key_file(std::string_view text);
// The updater setting's form: the key file, base64.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_file);
std::expected<Signature, UpdateError> parse_signature_file(std::string_view text);
// The manifest's form: the signature file, base64.
std::expected<Signature, UpdateError> parse_signature(std::string_view base64_file);

// Checks `data` against `signature` made with `key`: the key ids match, the
// signature covers the data (or its digest), the global signature covers the
// trusted comment.
std::expected<void, UpdateError> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace korva::updater
