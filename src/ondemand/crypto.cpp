// libcrypto, for the SHA-256 check of downloaded models: the digest functions
// the program calls, opened on the first one. A missing library makes the
// context null and every step fail.
#include <openssl/evp.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& crypto_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_CRYPTO);
  return library;
}

}  // namespace

KORVA_ONDEMAND_FUNCTION(crypto_library(), nullptr, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(crypto_library(), EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
KORVA_ONDEMAND_FUNCTION(crypto_library(), nullptr, const EVP_MD*, EVP_sha256, (void), ())
KORVA_ONDEMAND_FUNCTION(crypto_library(), 0, int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                        (context, type, engine))
KORVA_ONDEMAND_FUNCTION(crypto_library(), 0, int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t count),
                        (context, data, count))
KORVA_ONDEMAND_FUNCTION(crypto_library(), 0, int, EVP_DigestFinal_ex,
                        (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size), (context, digest, size))
