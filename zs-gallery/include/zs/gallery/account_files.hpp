#pragma once
// The gallery connection folder's account files: the protected text form
// ("ZSDPAPI1:" and the standard Base64 of dpapi_protect's bytes, nothing else)
// and the atomic write every account file goes through.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zs/gallery/gallery_error.hpp"

namespace zs {

inline constexpr std::string_view kAccountEnvelopePrefix = "ZSDPAPI1:";

// The envelope of a document's bytes; Io when protection fails.
std::expected<std::string, GalleryError> protect_account_document(std::string_view document);

// A document read back: the bytes of an envelope, or a file's plain JSON text
// (which the caller rewrites as an envelope).
struct AccountDocument {
  std::string text;
  bool was_plain = false;
};
// None for a missing or unreadable file, text that is not UTF-8, or an
// envelope that does not decode (strict Base64) or unprotect. White space
// around the whole text and around the Base64 is dropped.
std::optional<AccountDocument> read_account_document(const std::filesystem::path& path);
// The same on text already read.
std::optional<AccountDocument> open_account_text(std::string_view text);

// Creates the missing folders, writes "<stem>.tmp-<32 hex>" beside the target,
// flushes it and moves it over the target. A target without a folder (the
// connection folder is unknown) is an Io error: nothing lands in the working directory.
std::expected<void, GalleryError> write_account_file_atomic(const std::filesystem::path& target,
                                                            std::string_view bytes);

}  // namespace zs
