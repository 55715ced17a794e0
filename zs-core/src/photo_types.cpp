/*
 * Sorts files into RAW, JPEG and other photos by extension, and gives file names a natural order.
 * The type tests take the last path component, cut its extension, lower it in a small fixed buffer
 * and look it up in constant lists, so they judge the name and never open the file. The name
 * comparison is separate from this and works on bare names, not paths.
 */
#include "zs/core/photo_types.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "zs/core/path_key.hpp"

namespace zs {

namespace {

// The last component of a path: trailing separators and "." components are
// passed over; a path that ends in "..", or is only a root, has none.
std::optional<std::string_view> last_component(std::string_view p) {
  while (!p.empty()) {
    size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    size_t start = p.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view comp = p.substr(start, end - start);
    if (comp == "..") return std::nullopt;
    if (comp != ".") return comp;
    if (start == 0) return std::nullopt;  // "." alone names nothing
    // The shortened path ends in the separator before ".", so each pass gets shorter: "/a/b/./"
    // goes on as "/a/b/" and yields "b".
    p = p.substr(0, start);
  }
  return std::nullopt;
}

// The raw extension bytes of the file name, if it has one.
std::optional<std::string_view> raw_extension(const fs::path& path) {
  auto name = last_component(path.native());
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // A leading dot marks a hidden name, so ".jpg" has no extension. "a." does have one, but it is
  // empty.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Must be no smaller than the longest list entry, such as "jpeg"; a longer extension is turned
// away before any lookup.
constexpr size_t kMaxExt = 4;

// The ASCII-lowered extension in a small buffer; empty when it cannot match any list.
struct SmallExt {
  char buf[kMaxExt];
  size_t len = 0;
  // The view points into this object's own buffer, so it must not outlive the object. Passing it
  // straight from a temporary into a lookup is fine, as the temporary lasts until the full
  // expression ends.
  std::string_view view() const { return {buf, len}; }
};

SmallExt small_extension(const fs::path& path) {
  SmallExt e;
  auto ext = raw_extension(path);
  if (!ext || ext->empty() || ext->size() > kMaxExt) return e;
  for (char c : *ext) e.buf[e.len++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return e;
}

// Entries must be lowercase and without the dot, because the extension is lowered before the
// comparison.
constexpr std::array<std::string_view, 29> kRaw = {
    "raf", "nef", "nrw", "cr2", "cr3", "crw", "arw", "srf", "sr2", "dng", "orf", "ori", "rw2", "raw", "pef",
    "ptx", "rwl", "srw", "3fr", "fff", "iiq", "kdc", "dcr", "mos", "mrw", "erf", "x3f", "mef", "mdc"};
constexpr std::array<std::string_view, 13> kOtherPhoto = {"jpg",  "jpeg", "jpe", "png",  "tif", "tiff", "heic",
                                                          "heif", "avif", "webp", "bmp", "gif", "jxl"};
constexpr std::array<std::string_view, 3> kJpeg = {"jpg", "jpeg", "jpe"};

template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view ext) {
  if (ext.empty()) return false;
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

// Unlike the list tests, this returns extensions of any length. No value means there is no
// extension, while an empty string means the name ends in a dot.
std::optional<std::string> photo_extension(const fs::path& path) {
  auto ext = raw_extension(path);
  if (!ext) return std::nullopt;
  std::string s = bytes_to_string_lossy(*ext);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool is_raw_file(const fs::path& path) { return in_list(kRaw, small_extension(path).view()); }

bool is_photo_file(const fs::path& path) {
  SmallExt e = small_extension(path);
  return in_list(kRaw, e.view()) || in_list(kOtherPhoto, e.view());
}

bool is_jpeg_file(const fs::path& path) { return in_list(kJpeg, small_extension(path).view()); }

// The caller must pass the extension already lowered and without its dot; "JPG" is not recognised
// here.
bool is_jpeg_extension(std::string_view lower_ext) { return in_list(kJpeg, lower_ext); }

std::span<const std::string_view> other_photo_extensions() { return kOtherPhoto; }

std::string file_name_text(const fs::path& path) { return file_name_text_of(path.native()); }

std::string file_name_text_of(std::string_view path_bytes) {
  auto name = last_component(path_bytes);
  return name ? bytes_to_string_lossy(*name) : std::string();
}

namespace {
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

// Returns -1, 0 or 1. Digit runs compare by value and ASCII letters without case, so "img2" comes
// before "IMG10".
int compare_file_names(std::string_view a, std::string_view b) {
  // Unsigned bytes put non-ASCII text after ASCII whether or not plain `char` is signed.
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  const size_t na = a.size(), nb = b.size();
  size_t i = 0, j = 0;
  if (na != 0 && nb != 0) {
    while (i < na && j < nb) {
      unsigned char ca = pa[i], cb = pb[j];
      if (is_digit(ca) && is_digit(cb)) {
        size_t ea = i, eb = j;
        while (ea < na && is_digit(pa[ea])) ++ea;
        while (eb < nb && is_digit(pb[eb])) ++eb;
        // Once leading zeros are skipped, the longer run is the larger number, and runs of equal
        // length order byte by byte. Nothing is converted to an integer, so long runs cannot
        // overflow.
        size_t sa = i, sb = j;
        while (sa + 1 < ea && pa[sa] == '0') ++sa;
        while (sb + 1 < eb && pb[sb] == '0') ++sb;
        size_t la = ea - sa, lb = eb - sb;
        if (la != lb) return la < lb ? -1 : 1;
        if (int c = std::memcmp(pa + sa, pb + sb, la)) return sign(c);
        i = ea;
        j = eb;
        continue;
      }
      unsigned char fa = fold(ca), fb = fold(cb);
      if (fa != fb) return fa < fb ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // Counts what is left, not the full sizes, because zero padding lets `i` and `j` drift apart.
  // For "a01" and "a1b" the sizes are equal, but 0 and 1 bytes remain, so "a01" comes first.
  size_t ra = na - i, rb = nb - j;
  if (ra != rb) return ra > rb ? 1 : -1;
  // Names that tie so far, such as "IMG_1" and "img_1" or "a01" and "a1", are settled by their raw
  // bytes, so 0 is returned only for identical names.
  size_t common = std::min(na, nb);
  if (common) {
    if (int c = std::memcmp(pa, pb, common)) return sign(c);
  }
  if (na != nb) return na < nb ? -1 : 1;
  return 0;
}

}  // namespace zs
