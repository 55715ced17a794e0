#pragma once
// The crypto library's entry points, opened on first use (digests, random bytes,
// the data protection cipher): a process that never needs them does not map the
// library, whose own load-time binding costs more than the rest of a tool's start.
// Call them as ossl::NAME(...) with the library's own arguments.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <utility>

namespace zs::ossl {

#define ZS_OSSL_ENTRIES(X)                                                                                \
  X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_CipherUpdate)                 \
  X(EVP_DecryptFinal_ex) X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_Digest) X(EVP_DigestFinal_ex)   \
  X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_EncryptFinal_ex) X(EVP_EncryptInit_ex)                   \
  X(EVP_EncryptUpdate) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_aes_256_gcm) X(EVP_md5) X(EVP_sha256) \
  X(OPENSSL_cleanse) X(RAND_bytes)

struct Api {
#define ZS_OSSL_SLOT(name) decltype(&::name) name = nullptr;
  ZS_OSSL_ENTRIES(ZS_OSSL_SLOT)
#undef ZS_OSSL_SLOT
};

// The entry points, bound once. The library is a dependency of the program's
// package: a process without it stops with the loader's text.
const Api& api();

#define ZS_OSSL_CALL(name)                                     \
  template <class... A>                                        \
  inline auto name(A&&... a) {                                 \
    return api().name(std::forward<A>(a)...);                  \
  }
ZS_OSSL_ENTRIES(ZS_OSSL_CALL)
#undef ZS_OSSL_CALL

}  // namespace zs::ossl
