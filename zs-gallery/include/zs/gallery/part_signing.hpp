#pragma once
// Multipart uploads: the presigned URLs of parts (POST "/uploads/{id}/parts/sign"
// and its answer), the digests of one byte range of a file, and the digest of
// a list of texts that an order draft sends as its selection hash.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

struct PartToSign {
  uint64_t part_number = 0;
  uint64_t byte_size = 0;
  std::string sha256;       // 64 lower-case hex digits
  std::string content_md5;  // Base64 of the MD5 digest
};

struct SignedPartUrl {
  std::string url;
  std::optional<int64_t> expires_at;  // Unix seconds
  bool operator==(const SignedPartUrl&) const = default;
};

using SignedParts = std::map<uint64_t, SignedPartUrl>;

struct PartHashes {
  std::string sha256_hex;   // 64 characters
  std::string content_md5;  // standard Base64 with padding, 24 characters
  std::string md5_hex;      // 32 characters
};

// The request body {"parts":[{"byte_size","content_md5","part_number","sha256"}, ...]}.
nlohmann::json signing_request_body(const std::vector<PartToSign>& parts);
// The answer's "parts": elements without a non-negative integer "part_number"
// or a string "url" are dropped; signed header names, when given, must be
// exactly Content-MD5 and Content-Length (Message "Unexpected signed headers
// for R2 part N" otherwise); a later element replaces an earlier one of the
// same number. An answer without a "parts" array gives an empty map.
std::expected<SignedParts, GalleryError> read_signed_parts(const nlohmann::json& body);
// Unix seconds from an "expires_at" value: an integer, a decimal text, or a
// UTC date-time ending in "Z", "+00:00" or "-00:00"; anything else is none.
std::optional<int64_t> parse_part_expiry(const nlohmann::json& value);
// POST "/uploads/{id}/parts/sign" and its answer read as above; an upload id
// that is not a path segment fails unsent.
std::expected<SignedParts, GalleryError> sign_upload_parts(GalleryContext& ctx, std::string_view upload_id,
                                                           const std::vector<PartToSign>& parts, bool allow_device);

// SHA-256 and MD5 of `length` bytes at `offset`, read once through one buffer
// of at most 256 KiB. A file shorter than the range fails with the read error.
IoResult<PartHashes> hash_file_range(const FileHandle& file, uint64_t offset, uint64_t length);
// The ranges hash_file_range has been asked for in this process, and the
// time spent in it (tests and tools).
uint64_t hashed_range_count();
uint64_t hashing_nanos();

// SHA-256 (lower-case hex) of the texts sorted by bytes and joined by "\n".
std::string compute_selection_hash(std::vector<std::string> texts);

}  // namespace zs
