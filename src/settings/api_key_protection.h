// Protection of API keys in the stored settings: a secret box under a key that
// belongs to the user account and lives outside the data folder, so a copied
// store does not give its keys away.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::settings {

// Marker in front of every protected key text.
inline constexpr std::string_view kProtectedKeyMarker = "korva-protected:v1:";

class ApiKeyProtection {
 public:
  // Protects with the key kept in `key_file`, made (mode 0600) on first use.
  explicit ApiKeyProtection(std::filesystem::path key_file);

  // The stored text of a plain key: empty for an empty key, else the marker and
  // Base64 of nonce and cipher text. nullopt when the user key is unusable; the
  // plain key must then not be stored.
  std::optional<std::string> protect(std::string_view plain) const;

  // The plain key of a stored text: unmarked texts are plain keys from older
  // stores and come back unchanged; a marked text that cannot be opened (another
  // account's store, damage) gives the empty key.
  std::string unprotect(std::string_view stored) const;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  // The user key, read or made on first use; nullopt when neither works.
  std::optional<std::vector<unsigned char>> user_key(bool create) const;

  std::filesystem::path key_file_;
  mutable std::mutex mu_;
  mutable std::optional<std::vector<unsigned char>> key_;
};

// $XDG_CONFIG_HOME/korva/user.key, or ~/.config/korva/user.key.
std::filesystem::path default_user_key_file();

// The protection of this user account (default_user_key_file()).
const ApiKeyProtection& user_key_protection();

}  // namespace korva::settings
