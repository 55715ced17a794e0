// The three C exports. Everything after the argument and UTF-8 checks runs inside
// one fault boundary; failures are copied into the caller's buffer by byte count.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw/libraw_version.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "libraw_decoder.hpp"
#include "pipeline.hpp"
#include "zs/win32/text.hpp"
#include "zs_raw/zs_raw.h"

#define ZS_RAW_EXPORT __attribute__((visibility("default")))
#define ZS_RAW_STR2(x) #x
#define ZS_RAW_STR(x) ZS_RAW_STR2(x)

namespace {

constexpr char kVersion[] = "zs_raw/" ZS_RAW_LIBRARY_VERSION " (LibRaw " ZS_RAW_STR(LIBRAW_MAJOR_VERSION) "." ZS_RAW_STR(
    LIBRAW_MINOR_VERSION) ")";

constexpr std::string_view kNullArgument = "invalid null argument to zs_raw_decode";
constexpr std::string_view kNotUtf8 = "RAW path is not valid UTF-8";
constexpr std::string_view kPanicked = "RAW decoder panicked on malformed file";

int32_t fail(int32_t status, std::string_view message, char* err, size_t err_len) noexcept {
  if (err != nullptr && err_len >= 1) {
    const size_t n = std::min(err_len - 1, message.size());
    std::memcpy(err, message.data(), n);
    err[n] = '\0';
  }
  return status;
}

std::string os_text(int e) {
  char buf[256];
  return strerror_r(e, buf, sizeof buf);
}

// A read-only mapping of the whole file, unmapped and closed on every path.
struct Mapping {
  int fd = -1;
  void* base = MAP_FAILED;
  size_t size = 0;
  // Drops the pages read so far from the process (the file's cache keeps them; a
  // later read faults them in again).
  void release_pages() const {
    if (base != MAP_FAILED && size != 0) (void)::madvise(base, size, MADV_DONTNEED);
  }
  ~Mapping() {
    if (base != MAP_FAILED) ::munmap(base, size);
    if (fd >= 0) ::close(fd);
  }
};

int open_mapping(const std::string& path, Mapping& m) {
  // A NUL inside the path would open a different, shorter name.
  if (path.find('\0') != std::string::npos) return EINVAL;
  m.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd < 0) return errno;
  struct stat st {};
  if (::fstat(m.fd, &st) != 0) return errno;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > SIZE_MAX) return EFBIG;
  m.size = static_cast<size_t>(st.st_size);
  m.base = ::mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, m.fd, 0);
  if (m.base == MAP_FAILED) return errno;  // an empty file gives EINVAL
  return 0;
}

}  // namespace

extern "C" {

ZS_RAW_EXPORT int32_t zs_raw_decode(const uint8_t* path_utf8, size_t path_len, uint32_t requested_bits,
                                    uint32_t* width, uint32_t* height, uint32_t* bits, uint32_t* source_bits,
                                    uint8_t** data, size_t* len, char* err, size_t err_len) noexcept {
  if (path_utf8 == nullptr || path_len == 0 || width == nullptr || height == nullptr || bits == nullptr ||
      data == nullptr || len == nullptr)
    return fail(-1, kNullArgument, err, err_len);
  if (!zs::text::is_valid_utf8({reinterpret_cast<const char*>(path_utf8), path_len}))
    return fail(-2, kNotUtf8, err, err_len);
  try {
    const std::string path(reinterpret_cast<const char*>(path_utf8), path_len);
    Mapping m;
    if (const int e = open_mapping(path, m); e != 0) return fail(1, "open RAW failed: " + os_text(e), err, err_len);
    auto decoder = zs::raw::make_libraw_decoder();
    zs::raw::DecodeResult r;
    std::string message;
    const int status =
        zs::raw::run_decode(*decoder, std::span<const uint8_t>(static_cast<const uint8_t*>(m.base), m.size),
                            requested_bits, r, message, [&m] { m.release_pages(); });
    decoder.reset();
    // The develop's working memory, freed by now, goes back to the system before
    // the caller copies the image out (the heaps keep freed blocks otherwise).
    ::malloc_trim(0);
    if (status != 0) return fail(status, message, err, err_len);
    *width = r.width;
    *height = r.height;
    *bits = r.bits;
    if (source_bits != nullptr) *source_bits = r.source_bits;
    *data = r.data;
    *len = r.len;
    return 0;
  } catch (...) {
    return fail(2, kPanicked, err, err_len);
  }
}

ZS_RAW_EXPORT void zs_raw_free(uint8_t* data, size_t len) noexcept {
  if (data != nullptr && len != 0) std::free(data);
}

ZS_RAW_EXPORT const uint8_t* zs_raw_version(size_t* out_len) noexcept {
  if (out_len != nullptr) *out_len = sizeof kVersion - 1;
  return reinterpret_cast<const uint8_t*>(kVersion);
}

}  // extern "C"
