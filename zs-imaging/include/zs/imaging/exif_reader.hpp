#pragma once
// The bounded TIFF/EXIF reader: finds the EXIF structure in a TIFF, JPEG, PNG,
// WebP or HEIF container (file or memory) and parses IFD0, the Exif, GPS and
// interoperability directories and IFD1. Every offset and count is checked
// against the data; directory loops are cut; each directory holds at most 4096
// entries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zs {

struct PhotoSource;

enum class ExifType : uint16_t {
  byte = 1, ascii = 2, short_ = 3, long_ = 4, rational = 5, sbyte = 6,
  undefined = 7, sshort = 8, slong = 9, srational = 10, float_ = 11, double_ = 12,
};
enum class ExifContext : uint8_t { tiff, exif, gps, interop };
enum class ExifImage : uint8_t { primary, thumbnail };

struct ExifRationalValue {
  int64_t num = 0;  // unsigned 32-bit for RATIONAL, signed for SRATIONAL
  int64_t den = 0;
};

struct ExifField {
  uint16_t tag = 0;
  ExifContext context = ExifContext::tiff;
  ExifImage image = ExifImage::primary;
  ExifType type = ExifType::undefined;
  std::vector<std::string> ascii;             // ASCII: the NUL-separated strings
  std::vector<int64_t> ints;                  // BYTE, SHORT, LONG, SBYTE, UNDEFINED, SSHORT, SLONG
  std::vector<ExifRationalValue> rationals;   // RATIONAL, SRATIONAL
  std::vector<double> reals;                  // FLOAT, DOUBLE

  size_t component_count() const;
  // First value of a BYTE, SHORT or LONG field.
  std::optional<uint32_t> first_unsigned() const;
};

struct ExifData {
  bool little_endian = true;
  std::vector<ExifField> fields;  // in reading order

  // The field of the primary image with this tag in this context.
  const ExifField* get(uint16_t tag, ExifContext context) const;
  // The first primary-image field with this tag, whatever its context.
  const ExifField* first_primary(uint16_t tag) const;
};

// Parses a bare TIFF structure ("II*\0" / "MM\0*" header first).
std::optional<ExifData> parse_tiff_exif(std::span<const uint8_t> bytes);
// Container search over bytes in memory.
std::optional<ExifData> find_exif_in_bytes(std::span<const uint8_t> bytes);
// Container search over an open photo's first `max_bytes`, taking its bytes already
// read; the place found is kept in the photo for the request's later searches.
std::optional<ExifData> find_exif_in_photo(PhotoSource& photo, uint64_t max_bytes = UINT64_MAX);

}  // namespace zs
