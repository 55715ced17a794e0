// Export output folders, prefix and size rules, and the writer that never
// replaces an existing file.
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "zs/win32/text.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/imaging/export.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

// Trims Unicode whitespace and falls back to "output" when nothing is left: " web " gives "web"
// and a blank name gives "output". Both export_output_folder and validate_export_destination go
// through here, so the name that is checked is also the name that is used.
std::string trimmed_subdir(std::string_view name) {
  std::string_view t = text::trim_unicode_space(name);
  return t.empty() ? std::string("output") : std::string(t);
}

// True when joining the name to a folder adds exactly one level below it. "." and ".." would stay
// or climb, a slash would add levels, and a NUL would cut the path short once it is passed on as a
// C string.
bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string folder_name_message(std::string_view name) {
  return fmt::format("Export folder name must be a single folder name: '{}'", name);
}

// Code points of UTF-8 text (the JSON reader only gives valid text).
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  // The callback gets the code point and its original bytes, so a message can quote the character
  // as typed; returning false ends the walk. The index advances by the decoded length, so the loop
  // relies on utf8_decode reporting at least one byte.
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = text::utf8_decode(s, i, &cp);
    if (!f(cp, s.substr(i, n))) return;
    i += n;
  }
}

bool illegal_prefix_char(char32_t c) {
  // Control characters: everything below space, then DEL and the C1 range 0x80 to 0x9F.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    // These are the printable characters Windows forbids in file names; most of them would be
    // legal on Linux.
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// Shared by all exporting threads of the process. Relaxed order is enough because callers need
// distinct values and no other data is published through the counter.
std::atomic<uint64_t> g_temp_counter{1};

uint64_t next_nonce() {
  uint64_t counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  timespec ts{};
  // Without a usable clock the bare counter still differs from call to call within this process.
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return counter;
  // The shift leaves the low 16 bits to the counter alone, so nearby calls cannot collide whatever
  // the clock says. Counter 5 with 1 ns gives 5 ^ 65536 = 65541.
  return counter ^ (uint64_t(ts.tv_nsec) << 16);
}

}  // namespace

fs::path export_output_folder(const ExportDestMode& destination, const fs::path& source) {
  if (auto* d = std::get_if<ExportDestShootExport>(&destination)) return fs::path(d->shootDir) / d->folderName;
  if (auto* d = std::get_if<ExportDestPerPhotoSubdir>(&destination)) {
    fs::path parent = source.parent_path();
    // A bare file name such as "a.jpg" has an empty parent; "." makes the result "./output"
    // instead.
    if (parent.empty()) parent = ".";
    return parent / trimmed_subdir(d->subdirName);
  }
  // The last alternative is taken with std::get, which throws if the variant holds something else,
  // so a newly added mode needs its own branch above.
  return fs::path(std::get<ExportDestCustom>(destination).path);
}

// Returns the message to show, or nothing when the destination is accepted. The modes checked are
// the two that join a folder name onto another path.
std::optional<std::string> validate_export_destination(const ExportDestMode& destination) {
  if (auto* d = std::get_if<ExportDestShootExport>(&destination)) {
    if (!is_single_component(d->folderName)) return folder_name_message(d->folderName);
  } else if (auto* d = std::get_if<ExportDestPerPhotoSubdir>(&destination)) {
    // The trimmed name is tested but the message quotes the name as entered. A blank name passes,
    // because it becomes "output".
    if (!is_single_component(trimmed_subdir(d->subdirName))) return folder_name_message(d->subdirName);
  }
  return std::nullopt;
}

// Returns the message for the first rule broken, or nothing when the prefix is fine; an empty
// prefix is fine. An illegal character is reported ahead of excess length.
std::optional<std::string> validate_sequence_prefix(std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  if (prefix.front() == '.') return std::string("Sequence prefix cannot start with a dot ('.').");
  if (prefix.find("..") != std::string_view::npos) return std::string("Sequence prefix cannot contain '..'.");
  std::optional<std::string> bad;
  size_t count = 0;
  for_each_code_point(prefix, [&](char32_t cp, std::string_view bytes) {
    if (illegal_prefix_char(cp)) {
      bad = fmt::format("Sequence prefix contains an illegal filename character: '{}'.", bytes);
      return false;
    }
    // Counts code points rather than bytes, so "é" uses one of the allowed characters although it
    // takes two bytes in UTF-8.
    ++count;
    return true;
  });
  if (bad) return bad;
  if (count > kSequencePrefixMaxChars) return std::string("Sequence prefix is too long (maximum 180 characters).");
  return std::nullopt;
}

ImagingResult<void> check_export_target_size(ExportFormat format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected(ImagingError::encode("cannot export 0x0 image"));
  // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap in 32 bits.
  uint64_t pixels = uint64_t(width) * height;
  if (pixels > kExportMaxPixels) {
    // One decimal from the exact pixel count, rounded half up.
    uint64_t tenths = (pixels + 50'000) / 100'000;
    // For 20000x12345 the product is 246,900,000, tenths is 2469 and the text reads "246.9 MP".
    return std::unexpected(ImagingError::encode(
        fmt::format("Target size {}x{} ({}.{} MP) exceeds the 200 MP maximum export limit.", width, height,
                    tenths / 10, tenths % 10)));
  }
  if (format == ExportFormat::webp && (width > kExportWebpMaxSide || height > kExportWebpMaxSide))
    return std::unexpected(ImagingError::encode(
        fmt::format("Target size {}x{} exceeds WebP maximum of 16383 px per side.", width, height)));
  return {};
}

// The process id separates programs writing to one folder and the nonce separates writes within a
// process: pid 4321 and nonce 7 end in "4321-7.partial". The leading dot hides the file in
// ordinary Unix listings.
std::string export_temp_name(uint64_t nonce) {
  return fmt::format(".korvid-export-{}-{}.partial", ::getpid(), nonce);
}

// Writes the whole file under a temporary name first, then moves it to the first free final name,
// so a half-written photo does not appear under its real name. The temporary file sits in the
// target folder itself, which spares the move from crossing file systems. The returned path may
// carry a collision suffix, so callers must use it rather than rebuild the name.
ImagingResult<fs::path> write_export_file_atomically(const fs::path& folder, std::string_view stem,
                                                     std::string_view ext, std::span<const uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ImagingError::from_io(os_error(ec.value())));
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A fresh name for every try: the nonce may repeat, and a file already at
  // the temporary name is never truncated.
  std::optional<long long> fixed = seams::test_int("export_fixed_nonce");
  fs::path temp;
  IoResult<void> written = std::unexpected(os_error(EEXIST));
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The fixed nonce applies to the first try alone; repeating it would hit the same taken name
    // on all 100 tries.
    uint64_t nonce = attempt == 0 && fixed ? uint64_t(*fixed) : next_nonce();
    temp = folder / export_temp_name(nonce);
    written = write_new_file_synced(temp, data);
    // Only a taken name is worth another try. Any other error would probably repeat, so it ends
    // the loop and is reported below.
    if (written || !is_already_exists(written.error())) break;
  }
  if (!written) {
    // A write cut short (a full disk) leaves nothing of this photo behind; a name
    // that was taken already is another's file.
    if (!is_already_exists(written.error())) ::unlink(temp.c_str());
    return std::unexpected(ImagingError::from_io(written.error()));
  }
  // Tries "a.jpg", then "a (1).jpg", "a (2).jpg" and so on. The bound is inclusive and n starts at
  // 0, so one more name is tried than the largest suffix.
  for (uint32_t n = 0; n <= kExportMaxCollisionSuffix; ++n) {
    fs::path target = folder / (n == 0 ? fmt::format("{}.{}", stem, ext) : fmt::format("{} ({}).{}", stem, n, ext));
    // A taken name is learned from the move's own error. Asking beforehand whether the target
    // exists would leave a gap in which another writer could create it.
    auto moved = move_file_no_replace(temp, target);
    if (moved) return target;
    // The temporary file has to survive a refused move, since the next round moves it again under
    // another name.
    if (is_already_exists(moved.error())) continue;
    ::unlink(temp.c_str());
    return std::unexpected(ImagingError::from_io(moved.error()));
  }
  ::unlink(temp.c_str());
  return std::unexpected(ImagingError::encode("too many filename collisions in export folder"));
}

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::tiff8:
    case ExportFormat::tiff16: return "tif";
    case ExportFormat::webp: return "webp";
  }
  return "jpg";
}

std::pair<uint32_t, uint32_t> export_output_size(const ExportRequest& request, uint32_t w, uint32_t h) {
  // Returning early for a zero side also keeps the divisions below from dividing by zero.
  if (request.resizeMode == ResizeMode::original || w == 0 || h == 0)
    return {std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1)};
  double tw = std::max<uint32_t>(request.targetWidth, 1), th = std::max<uint32_t>(request.targetHeight, 1);
  double s = 1.0;
  switch (request.resizeMode) {
    // The long edge is measured against targetWidth, whichever side is longer: 4000x6000 with
    // targetWidth 3000 gives s = 0.5 and 2000x3000.
    case ResizeMode::longEdge: s = tw / double(std::max(w, h)); break;
    case ResizeMode::width: s = tw / double(w); break;
    case ResizeMode::height: s = th / double(h); break;
    // The smaller ratio makes both sides fit: 6000x4000 into 1500x1200 compares 0.25 with 0.3 and
    // gives 1500x1000.
    case ResizeMode::fitBox: s = std::min(tw / double(w), th / double(h)); break;
    case ResizeMode::original: break;
  }
  // With enlarging off, 800x600 asked for width 1600 has s = 2 cut to 1 and stays 800x600.
  if (!request.allowEnlarging) s = std::min(s, 1.0);
  auto side = [s](uint32_t v) {
    double r = std::round(double(v) * s);  // half away from zero
    // A thin image keeps at least one pixel: 3 px at s = 0.1 rounds to 0 and becomes 1. The upper
    // bound matters too, because converting a double beyond the uint32_t range is undefined.
    return uint32_t(std::clamp(r, 1.0, double(std::numeric_limits<uint32_t>::max())));
  };
  return {side(w), side(h)};
}

}  // namespace zs
