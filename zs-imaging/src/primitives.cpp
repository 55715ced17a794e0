// Capped read, decode limiter, long-edge rule, extension and trimming.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "zs/win32/text.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

// Gives the text after the last dot, without the dot: "IMG.1.JPG" gives "jpg". A name with no dot,
// one whose only dot comes first (".jpg") and one that ends in its dot all give an empty string.
std::string lowercase_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return text::ascii_lower(text::utf8_lossy(std::string_view(name).substr(dot + 1)));
}

std::optional<std::string> trimmed_non_empty(std::string_view s) {
  auto t = text::trim_unicode_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

ImagingResult<std::vector<uint8_t>> read_file_capped(const fs::path& path) {
  // Non-blocking open: a FIFO or device under a photo name must not stall a decode thread.
  FileHandle f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return std::unexpected(ImagingError::from_io(last_os_error()));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(ImagingError::from_io(last_os_error()));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        ImagingError::from_io(io_error(IoErrorKind::invalid_input, "not a regular file")));
  uint64_t length = uint64_t(st.st_size);
  // The size from fstat refuses an oversized file before any memory is reserved for it; the loop
  // below checks again, because the file can still grow while it is read.
  if (length > kCappedReadLimit) return std::unexpected(ImagingError::file_too_large(length));
  std::vector<uint8_t> buf;
  buf.reserve(length);
  buf.resize(length);
  size_t got = 0;
  // Read to the end; a file that grows is read until one byte past the cap.
  for (;;) {
    // A full buffer must grow before the next read: a read of zero bytes returns 0 and would pass
    // for the end of the file. An empty file comes through here on its first pass.
    if (got == buf.size()) {
      if (got > kCappedReadLimit) return std::unexpected(ImagingError::file_too_large(got));
      // At this point got is at most the cap, so grow is at least 1, and the buffer stops at one
      // byte past the cap.
      size_t grow = std::min<size_t>(64 * 1024, kCappedReadLimit + 1 - got);
      buf.resize(got + grow);
    }
    if (int e = seams::fault("read_file_capped.read"))
      return std::unexpected(ImagingError::from_io(os_error(e)));
    ssize_t n = ::read(f.fd(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ImagingError::from_io(last_os_error()));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > kCappedReadLimit) return std::unexpected(ImagingError::file_too_large(got));
  // Drops the spare tail of the last growth, and also the unread part when the file shrank after
  // fstat.
  buf.resize(got);
  return buf;
}

// ---- decode limiter ----

namespace {

struct Limiter {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned held = 0;
  unsigned high_water = 0;  // most permits held at once since the last reset
};

Limiter& limiter() {
  static Limiter* l = new Limiter;  // never destroyed: permits may drop during exit
  return *l;
}

}  // namespace

// One permit for each 2 GiB of memory, at most 6, and 2 below 6 GiB. Thus 6 GiB gives 3 and 16 GiB
// gives 6; an unknown size counts as 8 GiB and gives 4.
unsigned decode_permit_limit() {
  constexpr uint64_t gib = 1ull << 30;
  uint64_t mem = physical_memory_bytes().value_or(0);
  if (mem == 0) mem = 8 * gib;
  if (mem < 6 * gib) return 2;
  return unsigned(std::min<uint64_t>(mem / (2 * gib), 6));
}

unsigned decode_permits_held() {
  auto& l = limiter();
  std::lock_guard lock(l.mutex);
  return l.held;
}

unsigned decode_permits_high_water() {
  auto& l = limiter();
  std::lock_guard lock(l.mutex);
  return l.high_water;
}

void reset_decode_permits_high_water() {
  auto& l = limiter();
  std::lock_guard lock(l.mutex);
  // Starts from the permits still out, not from zero, so the mark never falls below held.
  l.high_water = l.held;
}

DecodePermit acquire_decode_permit() {
  unsigned limit = decode_permit_limit();
  auto& l = limiter();
  std::unique_lock lock(l.mutex);
  // The test and the increment happen under one lock, so two waiters cannot both take the last
  // permit.
  l.cv.wait(lock, [&] { return l.held < limit; });
  ++l.held;
  l.high_water = std::max(l.high_water, l.held);
  return DecodePermit();
}

void release_decode_permit() {
  auto& l = limiter();
  {
    std::lock_guard lock(l.mutex);
    if (l.held > 0) --l.held;
  }
  // Every waiter has its own limit, so wake them all to recheck.
  l.cv.notify_all();
}

DecodePermit& DecodePermit::operator=(DecodePermit&& other) noexcept {
  // Without this test a self-move would release the permit and still keep held_ set, so the
  // destructor would release it a second time.
  if (this != &other) {
    if (held_) release_decode_permit();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

DecodePermit::~DecodePermit() {
  if (held_) release_decode_permit();
}

// ---- long edge ----

std::pair<uint32_t, uint32_t> fit_long_edge(uint32_t w, uint32_t h, uint32_t long_edge) {
  if (w == 0 || h == 0) return {1, 1};
  uint32_t longer = std::max(w, h);
  if (longer <= long_edge) return {w, h};
  double s = double(long_edge) / double(longer);
  auto side = [s](uint32_t v) {
    double r = std::round(double(v) * s);  // halves away from zero
    r = std::clamp(r, 0.0, double(std::numeric_limits<uint32_t>::max()));
    // A very thin picture keeps one pixel: 10000 x 2 fitted to 1000 gives 0.2, which rounds to 0
    // and is raised to 1.
    return std::max<uint32_t>(uint32_t(r), 1);
  };
  return {side(w), side(h)};
}

}  // namespace zs
