// Sibling JPEGs, prepared-file writes and file hashing of the gallery preparation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>

#include "zs/core/atomic_write.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/digest.hpp"
#include "zs/core/sha256_stream.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/gallery_prep.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

// Gives each temporary file name in this process its own number, so threads preparing the same
// target do not share a file.
std::atomic<uint64_t> g_prepared_counter{1};

// What a raw file and its JPEG must have in common: the same folder and the same stem, ignoring
// case.
struct SiblingKey {
  fs::path folder;
  std::string stem;  // lower-cased
};

// Gives none for a path without a file name. A bare name such as "a.cr2" has an empty parent and
// is looked up in the current folder.
std::optional<SiblingKey> sibling_key(const fs::path& raw) {
  fs::path folder = raw.parent_path();
  std::string name = path_to_string_lossy(raw.filename());
  if (name.empty()) return std::nullopt;
  if (folder.empty()) folder = ".";
  return SiblingKey{folder, unicode_lower(file_stem_text(name))};
}

std::optional<fs::path> look_up(const SiblingJpegIndex& index, const std::string& stem) {
  auto it = index.find(stem);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Cuts at the last dot only, so "a.b.cr2" gives "a.b". A name whose only dot is the first
// character, such as ".jpg", is returned whole.
std::string file_stem_text(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Maps each lower-cased stem to one JPEG. A folder that cannot be listed gives an empty index, and
// an error part way through keeps the files found so far.
SiblingJpegIndex index_sibling_jpegs(const fs::path& folder) {
  struct Candidate {
    std::string stem, name;
    int rank = 0;
    fs::path path;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st;
    // lstat does not follow links, so symbolic links are left out along with folders and special
    // files.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string ext = lowercase_extension(p);
    int rank = ext == "jpg" ? 0 : ext == "jpeg" ? 1 : -1;
    if (rank < 0) continue;
    std::string name = path_to_string_lossy(p.filename());
    found.push_back({unicode_lower(file_stem_text(name)), unicode_lower(name), rank, p});
  }
  // Listing order depends on the file system, so sorting makes the choice repeatable: for one stem
  // "a.jpg" comes before "a.jpeg", and names that differ only in case keep their listed order.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.stem, a.rank, a.name) < std::tie(b.stem, b.rank, b.name);
  });
  SiblingJpegIndex index;
  // emplace leaves an existing key alone, so the first candidate in sort order is the one kept for
  // its stem.
  for (auto& c : found) index.emplace(c.stem, std::move(c.path));
  return index;
}

std::optional<fs::path> find_sibling_jpeg(const fs::path& raw) {
  auto key = sibling_key(raw);
  if (!key) return std::nullopt;
  return look_up(index_sibling_jpegs(key->folder), key->stem);
}

// Does the same lookup as find_sibling_jpeg but lists a folder only when the cache has no entry
// for it. An entry is used as it stands, without checking whether the folder has changed since.
std::optional<fs::path> find_sibling_jpeg_cached(SiblingJpegCache& cache, const fs::path& raw) {
  auto key = sibling_key(raw);
  if (!key) return std::nullopt;
  std::string folder_key = path_key(key->folder);
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.folders.find(folder_key); it != cache.folders.end()) return look_up(it->second, key->stem);
  }
  // Listed outside the lock; two threads missing one folder both list it.
  SiblingJpegIndex index = index_sibling_jpegs(key->folder);
  // Counts actual folder listings; lookups answered from the cache do not add to it.
  cache.listings.fetch_add(1, std::memory_order_relaxed);
  // The answer must be taken before the index is moved into the cache.
  auto found = look_up(index, key->stem);
  std::lock_guard lock(cache.mutex);
  cache.folders[folder_key] = std::move(index);
  return found;
}

// An embedded profile takes precedence over the colour space named in the metadata. A missing or
// unrecognised name counts as sRGB and leaves the pixels unchanged.
void convert_file_pixels_to_srgb(const fs::path& path, Rgb8Image& image) {
  if (auto profile = read_embedded_icc_profile(path)) {
    // The first sRGB argument is the source space assumed if the embedded profile turns out to be
    // unusable.
    icc_transform_rgb8(image.pixels, std::span<const uint8_t>(*profile), TargetColorSpace::srgb, TargetColorSpace::srgb);
    return;
  }
  PhotoMetadata meta = read_photo_metadata(path);
  std::optional<std::string_view> name;
  if (meta.color_space) name = *meta.color_space;
  TargetColorSpace space = color_space_from_profile_name(name);
  if (space != TargetColorSpace::srgb) icc_transform_rgb8(image.pixels, std::nullopt, space, TargetColorSpace::srgb);
}

// The temporary name stays in the target's folder and replaces its extension: "a.webp" might
// become "a.tmp-1234-7". The process id separates programs, the counter separates calls within
// one.
fs::path prepared_temp_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(g_prepared_counter.fetch_add(1, std::memory_order_relaxed)));
  return temp;
}

ImagingResult<void> write_prepared_file(const fs::path& target, std::span<const uint8_t> bytes) {
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ImagingError::from_io(os_error(ec.value())));
  }
  auto written = replace_file_with_bytes(target, prepared_temp_path(target),
                                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(ImagingError::from_io(written.error()));
  return {};
}

// Without a time this does nothing. UTIME_OMIT leaves the access time alone, a symbolic link would
// be stamped itself rather than its target, and a failure is ignored because the file's content is
// already complete.
void copy_modified_time(const fs::path& path, std::optional<struct timespec> modified) {
  if (!modified) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = *modified;
  (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Returns the hash and the byte count from the same pass, so the two describe the same bytes even
// if the file changes size afterwards.
IoResult<FileDigest> sha256_file(const fs::path& path) {
  if (int err = seams::fault("open")) return std::unexpected(os_error(err));
  int fd;
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW makes a
  // symbolic link fail. A call interrupted by a signal is repeated.
  do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  FileHandle f(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(IoErrorKind::invalid_input, "not a regular file"));
  int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open, so it is cleared before reading.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  std::vector<uint8_t> buf(262'144);
  Sha256Stream sha;
  FileDigest out;
  while (true) {
    if (int err = seams::fault("read")) return std::unexpected(os_error(err));
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    sha.update(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    // A read may return fewer bytes than asked for, so the size adds up what actually arrived.
    out.size += static_cast<uint64_t>(n);
  }
  out.sha256 = digest_to_hex(sha.finish());
  return out;
}

}  // namespace zs
