/*
 * Feeds bytes into an OpenSSL SHA-256 context that the object owns and returns the 32-byte hash.
 * Input may arrive through several update calls; finish then reads the hash and restarts the
 * digest, so the same object can hash the next input. A move leaves the source with a null
 * context, and update and finish create a new one when they find none.
 */
#include "zs/core/sha256_stream.hpp"

#include <cstdlib>
#include <utility>
#include "zs/win32/crypto_library.hpp"


namespace zs {

namespace {
EVP_MD_CTX* fresh_context() {
  EVP_MD_CTX* c = ossl::EVP_MD_CTX_new();
  // SHA-256 fails only when the library cannot allocate its context.
  if (!c || ossl::EVP_DigestInit_ex(c, ossl::EVP_sha256(), nullptr) != 1) std::abort();
  return c;
}
}  // namespace

Sha256Stream::Sha256Stream() : ctx_(fresh_context()) {}
Sha256Stream::Sha256Stream(Sha256Stream&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}
Sha256Stream& Sha256Stream::operator=(Sha256Stream&& o) noexcept {
  // Without this test a self-move would free the context and then keep the dangling pointer.
  if (this != &o) {
    ossl::EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}
Sha256Stream::~Sha256Stream() { ossl::EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::span<const uint8_t> bytes) {
  if (!ctx_) ctx_ = fresh_context();
  if (!bytes.empty() && ossl::EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1)
    std::abort();
}

void Sha256Stream::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::array<uint8_t, 32> Sha256Stream::finish() {
  if (!ctx_) ctx_ = fresh_context();
  auto* c = static_cast<EVP_MD_CTX*>(ctx_);
  std::array<uint8_t, 32> md{};
  unsigned int n = 0;
  if (ossl::EVP_DigestFinal_ex(c, md.data(), &n) != 1 || ossl::EVP_DigestInit_ex(c, ossl::EVP_sha256(), nullptr) != 1) std::abort();
  return md;
}

}  // namespace zs
