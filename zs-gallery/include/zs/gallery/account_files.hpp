#pragma once
// The gallery connection folder's account files: the protected text form
// ("ZSDPAPI1:" and the standard Base64 of dpapi_protect's bytes, nothing else),
// the atomic write every account file goes through, the records they hold and
// the small operations on remembered passwords and folder mappings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"

namespace zs {

struct GalleryConnection;

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kDeviceSessionFileName = "device-session.json";
inline constexpr std::string_view kDeviceIdentityFileName = "device-identity.json";
inline constexpr std::string_view kGalleryPasswordsFileName = "gallery-passwords.json";
inline constexpr std::string_view kFolderGalleriesFileName = "folder-galleries.json";
inline constexpr std::string_view kSessionLockFileName = "session.lock";

// A saved OAuth session: "session.json" (the account) or "device-session.json".
struct StoredSession {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at_unix = 0;
  std::string scope;
  bool is_device = false;
  std::optional<std::string> refresh_request_id;  // key of a refresh not yet answered
  int64_t updated_at_unix = 0;
  bool operator==(const StoredSession&) const = default;
};

// This PC's identity towards the service, for device sessions.
struct DeviceIdentity {
  std::string device_id;      // lower-case hyphenated UUID
  std::string device_secret;  // base64url of 32 random bytes, 43 characters
  int64_t created_at_unix = 0;
  bool operator==(const DeviceIdentity&) const = default;
};

struct SavedGalleryPassword {
  std::string gallery_id;
  std::optional<std::string> client_draft_id;
  std::string password;
  int64_t updated_at_unix = 0;
  bool operator==(const SavedGalleryPassword&) const = default;
};

using GalleryPasswords = std::map<std::string, SavedGalleryPassword>;   // by gallery id
using FolderGalleryMappings = std::map<std::string, FolderGalleryMapping>;  // by folder key

// Whole seconds since 1970 from the system clock (0 before 1970).
int64_t unix_now();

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

// Protected records: compact JSON, protected, written atomically. Json when
// the record cannot be serialised, Io for protection and the file system.
std::expected<void, GalleryError> save_stored_session(const std::filesystem::path& path, const StoredSession& s);
std::expected<void, GalleryError> save_device_identity(const std::filesystem::path& path, const DeviceIdentity& d);
std::expected<void, GalleryError> save_gallery_passwords(const std::filesystem::path& path, const GalleryPasswords& m);

// Readers never fail: anything wrong reads as none. A plain-JSON file that
// reads is rewritten as an envelope (a failed rewrite is ignored). Given
// `was_plain`, the session reader rewrites nothing and reports the plain form
// instead, for callers that rewrite under the session locks.
std::optional<StoredSession> load_stored_session(const std::filesystem::path& path, bool* was_plain = nullptr);
std::optional<DeviceIdentity> load_device_identity(const std::filesystem::path& path);
std::optional<GalleryPasswords> read_gallery_passwords_file(const std::filesystem::path& path);
// "folder-galleries.json" is plain JSON: nothing to rewrite.
std::optional<FolderGalleryMappings> load_folder_mappings(const std::filesystem::path& path);

// The same documents on text, for the fuzz target and the tool.
std::optional<StoredSession> parse_stored_session(std::string_view json_text);
std::optional<DeviceIdentity> parse_device_identity(std::string_view json_text);
std::optional<GalleryPasswords> parse_gallery_passwords(std::string_view json_text);
std::optional<FolderGalleryMappings> parse_folder_mappings(std::string_view json_text);
std::expected<std::string, GalleryError> stored_session_json(const StoredSession& s);
std::expected<std::string, GalleryError> device_identity_json(const DeviceIdentity& d);
std::expected<std::string, GalleryError> gallery_passwords_json(const GalleryPasswords& m);
// Pretty, two-space indentation, camelCase keys, no final newline.
std::expected<std::string, GalleryError> folder_mappings_json(const FolderGalleryMappings& m);

// Remembered client-gallery passwords and folder mappings of a connection.
std::optional<std::string> saved_gallery_password(const GalleryConnection& c, std::string_view gallery_id);
std::map<std::string, std::string> gallery_passwords_map(const GalleryConnection& c);
// A file that exists but does not read is kept aside as "<name>.invalid-<secs>" first.
std::expected<void, GalleryError> remember_gallery_password(const GalleryConnection& c, std::string_view gallery_id,
                                                            std::optional<std::string> client_draft_id,
                                                            std::string_view password);
std::expected<void, GalleryError> save_folder_mapping(const GalleryConnection& c, const std::filesystem::path& folder,
                                                      std::string_view gallery_id, std::string_view gallery_title,
                                                      std::optional<std::string> share_url);
std::optional<FolderGalleryMapping> gallery_get_folder_mapping(const GalleryConnection& c,
                                                               const std::filesystem::path& folder);

// "XXXX-XXXX" over the 31 symbols 2-9 and A-Z without I, L and O, unbiased.
std::string gallery_generate_password();

}  // namespace zs
