// libsodium, for protecting stored API keys: the functions the settings call,
// opened on the first one. A missing library fails the initialisation, so no
// key is protected or revealed.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& sodium_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_SODIUM);
  return library;
}

}  // namespace

KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, sodium_init, (void), ())

// These three must keep their promise even without the library: memory is
// wiped and random bytes are random, never left as they were.
extern "C" void sodium_memzero(void* const pnt, const size_t len) {
  static const auto real = sodium_library().function<void (*)(void*, size_t)>("sodium_memzero");
  if (real != nullptr) return real(pnt, len);
  ::explicit_bzero(pnt, len);
}

extern "C" void randombytes_buf(void* const buf, const size_t size) {
  static const auto real = sodium_library().function<void (*)(void*, size_t)>("randombytes_buf");
  if (real != nullptr) return real(buf, size);
  auto* out = static_cast<unsigned char*>(buf);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::abort();  // no randomness at all: better no key than a guessable one
    }
  }
}

extern "C" void crypto_secretbox_keygen(unsigned char k[crypto_secretbox_KEYBYTES]) {
  static const auto real = sodium_library().function<void (*)(unsigned char*)>("crypto_secretbox_keygen");
  if (real != nullptr) return real(k);
  randombytes_buf(k, crypto_secretbox_KEYBYTES);
}

KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, crypto_secretbox_easy,
                        (unsigned char* c, const unsigned char* m, unsigned long long mlen, const unsigned char* n,
                         const unsigned char* k),
                        (c, m, mlen, n, k))
KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, crypto_secretbox_open_easy,
                        (unsigned char* m, const unsigned char* c, unsigned long long clen, const unsigned char* n,
                         const unsigned char* k),
                        (m, c, clen, n, k))
KORVA_ONDEMAND_FUNCTION(sodium_library(), nullptr, char*, sodium_bin2base64,
                        (char* const b64, const size_t b64_maxlen, const unsigned char* const bin,
                         const size_t bin_len, const int variant),
                        (b64, b64_maxlen, bin, bin_len, variant))
KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, sodium_base642bin,
                        (unsigned char* const bin, const size_t bin_maxlen, const char* const b64,
                         const size_t b64_len, const char* const ignore, size_t* const bin_len,
                         const char** const b64_end, const int variant),
                        (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant))

// The updater's signature check: Ed25519 over the package or over its
// BLAKE2b-512 digest. Without the library nothing verifies.
KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, crypto_sign_verify_detached,
                        (const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                         const unsigned char* pk),
                        (sig, m, mlen, pk))
KORVA_ONDEMAND_FUNCTION(sodium_library(), -1, int, crypto_generichash,
                        (unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
                         const unsigned char* key, size_t keylen),
                        (out, outlen, in, inlen, key, keylen))
