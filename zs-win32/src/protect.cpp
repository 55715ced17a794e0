// Secrets at rest: AES-256-GCM under a random per-user key kept in the user's
// configuration folder. The key is made once and never replaced: a key file
// that looks wrong is refused, since a new key would orphan every protected file.
#include "zs/win32/protect.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/crypto_library.hpp"

namespace zs {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Leads each protected blob and is also authenticated by the GCM tag, so changing it makes
// decryption fail.
constexpr std::array<unsigned char, 4> kVersion = {0, 0, 0, 1};
constexpr uint64_t kMaxPayload = 4294967295ull;

IoError invalid_data() { return io_error(IoErrorKind::invalid_data, "The data is invalid."); }

// Functions fill a caller's Key by reference, so one object holds the bytes and its destructor
// wipes them on early returns too.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { ossl::OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

IoResult<void> make_private_dir(const fs::path& dir) {
  // A folder that already exists is accepted with the mode it has; 0700 applies to a new one.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

// Writes a fresh key beside the target and links it into place; when another
// process got there first, its key stays and ours is discarded.
IoResult<void> create_key_file(const fs::path& key_path) {
  // Two levels are made at most: for ~/.config/zelnor-select/protect.key, first .config and then
  // zelnor-select. Anything above them must exist already.
  const fs::path dir = key_path.parent_path();
  ZS_TRY_VOID(make_private_dir(dir.parent_path()));
  ZS_TRY_VOID(make_private_dir(dir));
  Key key;
  // Eight random bytes become 16 hex digits in the temporary name, so processes creating a key at
  // the same time do not share a file.
  std::array<unsigned char, 8> tag{};
  if (ossl::RAND_bytes(key.bytes.data(), kKeySize) != 1 || ossl::RAND_bytes(tag.data(), tag.size()) != 1)
    return std::unexpected(io_error(IoErrorKind::other, "random generator failed"));
  std::string name = ".protect.key.";
  static const char* kHex = "0123456789abcdef";
  for (unsigned char c : tag) {
    name.push_back(kHex[c >> 4]);
    name.push_back(kHex[c & 15]);
  }
  const fs::path tmp = dir / (name + ".tmp");
  // O_EXCL refuses a name that is already there, and the mode keeps the file private from the
  // moment it exists.
  FileHandle f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.valid()) return std::unexpected(last_os_error());
  // Removes the temporary name and passes the result on. The argument is built before the call, so
  // errno is read before unlink can change it.
  auto done = [&](IoResult<void> r) {
    ::unlink(tmp.c_str());
    return r;
  };
  if (int e = seams::fault("protect.key_write")) return done(std::unexpected(os_error(e)));
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  if (::fchmod(f.fd(), 0600) != 0) return done(std::unexpected(last_os_error()));
  if (auto w = write_all(f.fd(), std::as_bytes(std::span(key.bytes.data(), kKeySize))); !w) return done(w);
  // The bytes must reach the disk before the final name points at them, or a crash could leave a
  // damaged key that is refused from then on.
  if (::fsync(f.fd()) != 0) return done(std::unexpected(last_os_error()));
  // Unlike rename, link never replaces an existing target. EEXIST counts as success because the
  // caller reads back whichever key is in place.
  if (::link(tmp.c_str(), key_path.c_str()) != 0 && errno != EEXIST) return done(std::unexpected(last_os_error()));
  (void)done({});
  FileHandle d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Flushes the new directory entry as a best effort; the key is usable whether or not this works.
  if (d.valid()) ::fsync(d.fd());
  return {};
}

IoResult<void> read_key(const fs::path& key_path, Key& key) {
  FileHandle f(::open(key_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.valid()) {
    // O_NOFOLLOW makes open fail with ELOOP on a link. The separate error kind keeps load_key from
    // taking it for a missing key.
    if (errno == ELOOP) return std::unexpected(io_error(IoErrorKind::permission_denied, "protection key file is a link"));
    return std::unexpected(last_os_error());
  }
  struct stat st;
  // Checks the open descriptor rather than the path, so the file examined is the one that is read.
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(last_os_error());
  // The mask covers group and other permissions: 0600 & 077 is 0 and passes, while 0640 & 077 is
  // 040 and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(io_error(IoErrorKind::permission_denied, "protection key file is not private to this user"));
  if (st.st_size != static_cast<off_t>(kKeySize))
    return std::unexpected(io_error(IoErrorKind::invalid_data, "protection key file is damaged"));
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on from `got`. End of file before
  // 32 bytes means damage.
  while (got < kKeySize) {
    ssize_t r = ::read(f.fd(), key.bytes.data() + got, kKeySize - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(r < 0 ? last_os_error() : io_error(IoErrorKind::invalid_data, "protection key file is damaged"));
    got += static_cast<size_t>(r);
  }
  return {};
}

IoResult<void> load_key(bool create, Key& key) {
  auto path = protect_key_path();
  if (!path) return std::unexpected(io_error(IoErrorKind::not_found, "no configuration folder"));
  auto r = read_key(*path, key);
  // A key is made only when the system reports the file as missing and the caller allows it.
  // Linked, damaged or non-private files come back as errors.
  if (r || !create || !is_not_found(r.error()) || r.error().kind != IoErrorKind::os) return r;
  ZS_TRY_VOID(create_key_file(*path));
  // Reads the file back instead of using the generated bytes, since another process's key may have
  // won the link.
  return read_key(*path, key);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Feeds `n` bytes through the cipher in pieces that fit an int length.
bool cipher_update(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n) {
  // 2^30 fits an int. An input of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB.
  constexpr size_t kChunk = size_t{1} << 30;
  while (n > 0) {
    int len = static_cast<int>(std::min(n, kChunk));
    int produced = 0;
    // GCM gives as many bytes as it takes, and `out` advances by `len`, so a different count is
    // treated as failure.
    if (ossl::EVP_CipherUpdate(ctx, out, &produced, in, len) != 1 || produced != len) return false;
    out += len;
    in += len;
    n -= static_cast<size_t>(len);
  }
  return true;
}

}  // namespace

std::optional<fs::path> program_config_folder() {
  // A relative or empty value is ignored and the next source is tried: HOME, then the user's
  // passwd entry.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return fs::path(x) / "zelnor-select";
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return fs::path(h) / ".config" / "zelnor-select";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir) / ".config" / "zelnor-select";
  return std::nullopt;
}

std::optional<fs::path> protect_key_path() {
  auto folder = program_config_folder();
  if (!folder) return std::nullopt;
  return *folder / "protect.key";
}

IoResult<std::vector<std::byte>> dpapi_protect(std::span<const std::byte> data) {
  if (data.size() > kMaxPayload) return std::unexpected(io_error(IoErrorKind::invalid_input, "DPAPI payload too large"));
  Key key;
  ZS_TRY_VOID(load_key(true, key));
  // The layout is version (4), nonce (12), ciphertext, tag (16). 100 bytes of data give 132, and
  // empty data gives 32.
  std::vector<std::byte> out(kVersion.size() + kNonceSize + data.size() + kTagSize);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, kVersion.data(), kVersion.size());
  unsigned char* nonce = o + kVersion.size();
  unsigned char* body = nonce + kNonceSize;
  // Each call needs a new nonce, because using one twice under the same key breaks GCM's
  // protection.
  if (ossl::RAND_bytes(nonce, kNonceSize) != 1) return std::unexpected(io_error(IoErrorKind::other, "random generator failed"));
  CipherCtx ctx(ossl::EVP_CIPHER_CTX_new(), ossl::api().EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: the cipher, then the nonce length, then key and nonce. The version goes in
  // with a null output as authenticated data before the body, and the tag can be fetched only
  // after the final call.
  if (!ctx || ossl::EVP_EncryptInit_ex(ctx.get(), ossl::EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      ossl::EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      ossl::EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      ossl::EVP_EncryptUpdate(ctx.get(), nullptr, &len, kVersion.data(), kVersion.size()) != 1 ||
      !cipher_update(ctx.get(), body, reinterpret_cast<const unsigned char*>(data.data()), data.size()) ||
      ossl::EVP_EncryptFinal_ex(ctx.get(), body + data.size(), &len) != 1 ||
      ossl::EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + data.size()) != 1)
    return std::unexpected(io_error(IoErrorKind::other, "encryption failed"));
  return out;
}

IoResult<std::vector<std::byte>> dpapi_unprotect(std::span<const std::byte> data) {
  if (data.empty()) return std::unexpected(io_error(IoErrorKind::invalid_data, "empty DPAPI ciphertext"));
  if (data.size() > kMaxPayload) return std::unexpected(io_error(IoErrorKind::invalid_input, "DPAPI payload too large"));
  // 32 bytes is the blob of an empty payload. The check also keeps the subtraction for body_size
  // from wrapping around.
  if (data.size() < kVersion.size() + kNonceSize + kTagSize) return std::unexpected(invalid_data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (std::memcmp(in, kVersion.data(), kVersion.size()) != 0) return std::unexpected(invalid_data());
  Key key;
  // Never creates a key here, since a new one could not open data protected earlier.
  ZS_TRY_VOID(load_key(false, key));
  const unsigned char* nonce = in + kVersion.size();
  const unsigned char* body = nonce + kNonceSize;
  const size_t body_size = data.size() - kVersion.size() - kNonceSize - kTagSize;
  std::vector<unsigned char> tag(body + body_size, body + body_size + kTagSize);
  std::vector<std::byte> out(body_size);
  CipherCtx ctx(ossl::EVP_CIPHER_CTX_new(), ossl::api().EVP_CIPHER_CTX_free);
  int len = 0;
  unsigned char final_block[16];
  // The steps mirror dpapi_protect, with the same version bytes as authenticated data. The tag has
  // to be set before the final call, which does the comparison.
  bool ok = ctx && ossl::EVP_DecryptInit_ex(ctx.get(), ossl::EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            ossl::EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            ossl::EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            ossl::EVP_DecryptUpdate(ctx.get(), nullptr, &len, kVersion.data(), kVersion.size()) == 1 &&
            cipher_update(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), body, body_size) &&
            ossl::EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            ossl::EVP_DecryptFinal_ex(ctx.get(), final_block, &len) == 1;
  if (!ok) {
    // Decrypted bytes were written before the tag was checked, so they are wiped when any step
    // fails.
    ossl::OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(invalid_data());
  }
  return out;
}

}  // namespace zs
