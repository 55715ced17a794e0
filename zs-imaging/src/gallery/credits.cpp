// The photographer's credits (EXIF Artist and Copyright): read from a photo,
// and written as the small EXIF block of new masters and previews.
#include <array>

#include "zs/core/container/byte_source.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/gallery_prep.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kArtist = tiff::tag::kArtist;
constexpr uint16_t kCopyright = tiff::tag::kCopyright;
// Longest credit value read from a file's directory.
constexpr uint64_t kMaxCreditBytes = 65536;

// Text that is blank after trimming counts as absent, so a later source can still supply the
// credit.
std::optional<std::string> credit_text(std::string_view raw) {
  std::string text = text::utf8_lossy(raw);
  std::string_view t = text::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only empty slots are filled, so the order of the calls in read_photo_credits is the order of
// preference between sources.
void fill(PhotoCredits& into, const PhotoCredits& from) {
  if (!into.artist) into.artist = from.artist;
  if (!into.copyright) into.copyright = from.copyright;
}

PhotoCredits from_exif(const ExifData& exif) {
  return PhotoCredits{exif_credit_text(exif, kArtist), exif_credit_text(exif, kCopyright)};
}

// Expects the extension lower-cased and without its dot, as lowercase_extension supplies it to
// read_photo_credits.
bool tiff_based(std::string_view ext) {
  static constexpr std::array<std::string_view, 10> kExts = {"tif", "tiff", "dng", "nef", "cr2",
                                                             "raw", "pef", "srw", "rw2", "orf"};
  return std::find(kExts.begin(), kExts.end(), ext) != kExts.end();
}

// Artist and Copyright of the first directory, through an 8 KiB window.
PhotoCredits first_directory_credits(PhotoSource& photo) {
  PhotoCredits out;
  std::optional<IoError> err;
  container::FileWindowSource<FileReadAt> src(photo_reader(photo, &err), 0, photo.size, kPhotoDirectoryBytes);
  using Reader = tiff::Reader<container::FileWindowSource<FileReadAt>>;
  auto h = Reader::header(src, true);
  if (!h) return out;
  Reader r(src, h->first);
  auto d = r.directory(h->second);
  // A directory claiming more than 4096 entries is taken as unusable and yields no credits, which
  // also bounds the loop below.
  if (!d || d->count > 4096) return out;
  for (uint32_t i = 0; i < d->count; ++i) {
    auto e = r.entry(*d, i);
    // An unreadable entry ends the scan, but credits already found are still returned.
    if (!e) break;
    if ((e->tag != kArtist && e->tag != kCopyright) || e->type != tiff::kAscii) continue;
    auto v = r.value(*e, kMaxCreditBytes);
    if (!v) continue;
    std::string_view raw(reinterpret_cast<const char*>(v->data()), v->size());
    // The text ends at its first NUL. Without one, find returns npos and substr keeps the whole
    // value.
    raw = raw.substr(0, raw.find('\0'));
    auto& slot = e->tag == kArtist ? out.artist : out.copyright;
    // When a tag is repeated, its first non-blank value wins.
    if (!slot) slot = credit_text(raw);
  }
  return out;
}

// Low byte first, to match the 'II' byte order mark that build_credits_exif writes: 42 becomes 2A
// 00.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// An ASCII field can hold several strings; the first that is not blank is used. A field of another
// type counts as no credit.
std::optional<std::string> exif_credit_text(const ExifData& exif, uint16_t tag) {
  const ExifField* f = exif.get(tag, ExifContext::tiff);
  if (!f || f->type != ExifType::ascii) return std::nullopt;
  for (const auto& s : f->ascii)
    if (auto t = credit_text(s)) return t;
  return std::nullopt;
}

// Accepts both a whole image file with EXIF inside it and a bare TIFF-structured block, such as
// the CR3 blocks passed by read_photo_credits. The second parse runs only when the first search
// finds no EXIF at all, not when it finds EXIF without credits.
PhotoCredits photo_credits_from_bytes(std::span<const uint8_t> bytes) {
  if (auto x = find_exif_in_bytes(bytes)) return from_exif(*x);
  if (auto x = parse_tiff_exif(bytes)) return from_exif(*x);
  return {};
}

PhotoCredits read_photo_credits(const fs::path& path) {
  PhotoCredits out;
  std::string ext = lowercase_extension(path);
  if (tiff_based(ext)) {
    if (auto photo = open_photo_source(path)) fill(out, first_directory_credits(*photo));
    if (out.complete()) return out;
  }
  if (ext == "cr3") {
    if (auto blocks = open_cr3_exif_boxes(path)) {
      // One block is consulted: CMT1 if present, else CMT2, else CMT4. The last choice may itself
      // be empty, hence the test before it is dereferenced.
      const std::optional<std::vector<uint8_t>>* first = blocks->cmt1 ? &blocks->cmt1
                                                        : blocks->cmt2 ? &blocks->cmt2
                                                                       : &blocks->cmt4;
      if (*first) fill(out, photo_credits_from_bytes(**first));
    }
    if (out.complete()) return out;
  }
  if (auto photo = open_photo_source(path)) {
    if (auto x = find_exif_in_photo(*photo)) fill(out, from_exif(*x));
    if (out.complete()) return out;
  }
  if (is_raw_file(path)) {
    if (auto jpeg = full_size_preview_jpeg(path)) fill(out, photo_credits_from_bytes(*jpeg));
  }
  return out;
}

// Builds a little-endian TIFF block with one directory: header, entries, end marker, then the
// values too long to sit in their entry. Gives none when both credits are missing or blank, so
// callers embed nothing.
std::optional<std::vector<uint8_t>> build_credits_exif(std::optional<std::string_view> artist,
                                                       std::optional<std::string_view> copyright) {
  struct Value {
    uint16_t tag;
    std::string_view text;
  };
  std::vector<Value> values;
  for (auto [tag, given] : {std::pair{kArtist, artist}, std::pair{kCopyright, copyright}}) {
    if (!given) continue;
    std::string_view t = text::trim_unicode_space(*given);
    if (!t.empty()) values.push_back({tag, t});
  }
  if (values.empty()) return std::nullopt;
  const uint32_t n = static_cast<uint32_t>(values.size());
  std::vector<uint8_t> out{'I', 'I'};
  put16(out, 42);
  put32(out, 8);
  put16(out, n);
  std::vector<uint8_t> data;
  // The value area follows 8 header bytes, 2 for the entry count, 12 per entry and 4 for the
  // next-directory offset. With two entries it starts at 14 + 24 = 38.
  const uint32_t data_start = 14 + 12 * n;
  for (const auto& v : values) {
    const uint32_t count = static_cast<uint32_t>(v.text.size()) + 1;  // with its NUL
    put16(out, v.tag);
    put16(out, 2);
    put32(out, count);
    // A value of at most 4 bytes with its NUL is stored in the entry itself: "abc" fits with count
    // 4, "abcd" has count 5 and does not. The zeroed array supplies the NUL and any padding.
    if (count <= 4) {
      std::array<uint8_t, 4> inline_bytes{};
      std::copy(v.text.begin(), v.text.end(), inline_bytes.begin());
      out.insert(out.end(), inline_bytes.begin(), inline_bytes.end());
    } else {
      // Offsets count from the start of the block. With two entries, "abcd" goes at 38 and takes 5
      // bytes plus 1 of padding, so the next long value goes at 44.
      put32(out, data_start + static_cast<uint32_t>(data.size()));
      data.insert(data.end(), v.text.begin(), v.text.end());
      data.push_back(0);
      if (count % 2) data.push_back(0);  // values start at even offsets
    }
  }
  // A next-directory offset of 0 ends the chain.
  put32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace zs
