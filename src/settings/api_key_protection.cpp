/*
 * Keeps API keys in settings encrypted with libsodium's secret box under a per-account key file.
 * user_key reads that file once under a mutex, or creates it when protect asks, and caches it in
 * key_. protect encrypts with a fresh nonce and stores the marker plus Base64 of nonce and cipher
 * text; unprotect reverses this. It passes unmarked text through unchanged and returns empty on
 * any failure.
 */
#include "settings/api_key_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "base/env.h"
#include "base/log.h"

namespace korva::settings {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::settings";

// sodium_init runs once; initialising a function-local static is thread-safe in C++11 and later.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads the whole key file; nullopt when it does not exist, an empty vector
// when it exists but cannot be read.
std::optional<std::vector<unsigned char>> read_key_file(const std::filesystem::path& path, int& err) {
  // O_NOFOLLOW makes open fail if the key path is a symbolic link, and the error lands in err.
  // user_key only creates a key file when that error is ENOENT.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  unsigned char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      break;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    // Reading stops once more than 4096 bytes have been read; any size other than the key length
    // is rejected later, so a large file is never loaded in full.
    if (bytes.size() > 4096) break;
  }
  ::close(fd);
  err = 0;
  return bytes;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a fresh key file. The key is written under a temporary name and linked
// into place, so a concurrent reader never sees half a key and a concurrent
// maker loses the race cleanly (the caller then reads the winner's key).
bool make_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path dir = path.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      log::warn(kTarget, "Couldn't create the folder of the API key protection key: {}", ec.message());
      return false;
    }
    ::chmod(dir.c_str(), 0700);
  }
  std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
  crypto_secretbox_keygen(key.data());
  std::filesystem::path tmp = path;
  // The process id in the temporary name keeps two processes from writing the same temporary file;
  // O_EXCL makes a leftover file of the same name fail the call instead of being reused.
  tmp += ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    log::warn(kTarget, "Couldn't create the API key protection key: {}", std::strerror(errno));
    return false;
  }
  bool ok = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(key.data(), key.size());
  // EEXIST means another maker linked its key first; that still counts as success, and user_key
  // then reads the key already in place.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) log::warn(kTarget, "Couldn't write the API key protection key: {}", std::strerror(errno));
  return ok;
}

}  // namespace

ApiKeyProtection::ApiKeyProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

std::optional<std::vector<unsigned char>> ApiKeyProtection::user_key(bool create) const {
  std::lock_guard lock(mu_);
  // A cached key is returned without touching the file; key_ is set only once a file of exactly
  // the key length has been read.
  if (key_) return key_;
  int err = 0;
  auto bytes = read_key_file(key_file_, err);
  // Only protect passes create; unprotect never makes a key file, since a new key could not open
  // older boxes anyway.
  if (!bytes && err == ENOENT && create) {
    if (!make_key_file(key_file_)) return std::nullopt;
    bytes = read_key_file(key_file_, err);
  }
  if (!bytes) return std::nullopt;
  if (bytes->size() != crypto_secretbox_KEYBYTES) {
    log::warn(kTarget, "The API key protection key {} is unusable ({} bytes)", key_file_.string(),
              bytes->size());
    return std::nullopt;
  }
  key_ = std::move(*bytes);
  return key_;
}

std::optional<std::string> ApiKeyProtection::protect(std::string_view plain) const {
  if (plain.empty()) return std::string();
  if (!sodium_ready()) return std::nullopt;
  auto key = user_key(true);
  if (!key) return std::nullopt;
  // The layout is nonce, then MAC, then cipher text. A 10-byte key gives 24 + 16 + 10 = 50 bytes,
  // which is 68 Base64 characters.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key->data());
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts the terminating NUL, so the string is cut back at it.
  text.resize(std::strlen(text.c_str()));
  return std::string(kProtectedKeyMarker) + text;
}

std::string ApiKeyProtection::unprotect(std::string_view stored) const {
  if (!stored.starts_with(kProtectedKeyMarker)) return std::string(stored);
  if (!sodium_ready()) return {};
  std::string_view b64 = stored.substr(kProtectedKeyMarker.size());
  if (b64.empty()) return {};
  std::vector<unsigned char> box(b64.size());
  std::size_t len = 0;
  // box is sized to the Base64 length, which is never less than the decoded length. Anything
  // shorter than nonce plus MAC (40 bytes) cannot be a box.
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  auto key = user_key(false);
  if (!key) return {};
  std::size_t plain_len = len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string plain(plain_len, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, box.data(), key->data()) != 0) {
    return {};
  }
  return plain;
}

std::filesystem::path default_user_key_file() {
  auto xdg = env_get("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative or empty XDG_CONFIG_HOME is ignored. Without HOME, the result is the relative path
  // .config/korva/user.key.
  if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    auto home = env_get("HOME");
    base = std::filesystem::path(home ? *home : std::string()) / ".config";
  }
  return base / "korva" / "user.key";
}

const ApiKeyProtection& user_key_protection() {
  static const ApiKeyProtection protection(default_user_key_file());
  return protection;
}

}  // namespace korva::settings
