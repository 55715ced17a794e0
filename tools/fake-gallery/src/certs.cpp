// Test certificates made with OpenSSL's X509 API: a CA, and a server
// certificate it signs for a host name, its "www." name and 127.0.0.1.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "zs/fake_gallery/fake_gallery.hpp"

namespace zs::fake {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when generation fails; make_certs checks both keys before it uses either.
KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Builds the extension from OpenSSL's text form of its value. The context names issuer and subject
// because "hash" and "keyid" are computed from those certificates. X509_add_ext stores a copy, so
// the extension made here is freed whether or not adding it worked.
bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// With a null issuer and issuer_key the certificate names itself as issuer and is signed with its
// own key, which is how the CA is made. Returns null when an extension or the signature fails.
CertPtr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
                  const std::string& san) {
  CertPtr cert(X509_new(), X509_free);
  // X.509 counts versions from zero, so 2 is version 3, the one that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so that a clock slightly behind this one still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // The "keyid" value is taken from the issuer's subject key identifier, so the CA must already
    // carry its own.
    ok = add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_ext(cert.get(), signer, NID_subject_alt_name, san) &&
         add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return CertPtr(nullptr, X509_free);
  return cert;
}

// Writes the certificate when one is given, else the key without a passphrase. Closing counts too,
// since buffered bytes may fail to reach the disk only then.
bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::expected<void, std::string> make_certs(const std::filesystem::path& dir, std::string_view host) {
  std::error_code ec;
  // A failure here is not reported at once: it shows when the first file cannot be opened below.
  std::filesystem::create_directories(dir, ec);
  KeyPtr ca_key = new_key(), key = new_key();
  if (!ca_key || !key) return std::unexpected(std::string("key generation failed"));
  CertPtr ca = make_cert(ca_key.get(), "fake-gallery test CA", nullptr, nullptr, 1, true, "");
  if (!ca) return std::unexpected(std::string("CA certificate failed"));
  std::string san = fmt::format("DNS:{},DNS:www.{},IP:127.0.0.1", host, host);
  CertPtr cert = make_cert(key.get(), std::string(host), ca.get(), ca_key.get(), 2, false, san);
  if (!cert) return std::unexpected(std::string("server certificate failed"));
  if (!write_pem(dir / "ca.pem", ca.get(), nullptr) || !write_pem(dir / "ca-key.pem", nullptr, ca_key.get()) ||
      !write_pem(dir / "cert.pem", cert.get(), nullptr) || !write_pem(dir / "key.pem", nullptr, key.get()))
    return std::unexpected("cannot write the certificates in " + dir.string());
  return {};
}

}  // namespace zs::fake
