/*
 * Stores the gallery account's records on disk: session, device identity and passwords as sealed
 * envelopes, folder mappings as plain indented JSON. A save turns the record into compact JSON,
 * seals it, puts the envelope prefix and base64 around it, and writes through a temp file. A load
 * runs the same path backwards and also accepts a record with no prefix, which it seals again
 * unless the caller asks to be told instead. Readers answer a missing, damaged or unopenable file
 * with none, while writers return an error.
 */
#include "zs/gallery/account_files.hpp"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <span>
#include <system_error>


#include "zs/core/atomic_write.hpp"
#include "zs/core/base64.hpp"
#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/crypto_library.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;

template <class T>
std::optional<T> parse_doc(std::string_view text) {
  // The strict decoder's error is dropped here, so callers can't tell a syntax error from a record
  // of the wrong shape.
  auto r = json::decode_strict<T>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

template <class T>
std::expected<std::string, GalleryError> compact(const T& v) {
  auto r = json::encode_answer(v);
  if (!r) return std::unexpected(GalleryError::json(r.error()));
  return std::move(*r);
}

template <class T>
std::expected<void, GalleryError> save_protected(const fs::path& path, const T& v) {
  // Serialising and sealing both finish before the target is touched, so a failure in either
  // leaves the old file as it was.
  auto text = compact(v);
  if (!text) return std::unexpected(text.error());
  auto sealed = protect_account_document(*text);
  if (!sealed) return std::unexpected(sealed.error());
  return write_account_file_atomic(path, *sealed);
}

// Reads a protected record; a plain one is reported through `was_plain`, or
// rewritten as an envelope by `save` when the caller leaves that to the reader.
template <class T, class Save>
std::optional<T> load_protected(const fs::path& path, bool* was_plain, Save save) {
  auto doc = read_account_document(path);
  // A missing file, bad UTF-8, bad base64 and a failed unseal all end here alike.
  if (!doc) return std::nullopt;
  auto record = parse_doc<T>(doc->text);
  if (!record) return std::nullopt;
  // The record has parsed by now, so text that isn't a valid record is never sealed over the file.
  if (doc->was_plain) {
    // A failed rewrite is ignored: the record was read and is still returned, and the next load
    // finds the plain file and tries again.
    if (was_plain) *was_plain = true;
    else (void)save(path, *record);
  }
  return record;
}

fs::path in_folder(const GalleryConnection& c, std::string_view name) {
  // An empty folder leaves a bare name, which every reader and writer refuses.
  return c.folder.empty() ? fs::path() : c.folder / name;
}

// Applies the same steps as the password loader, unsealing and then parsing, so the two agree on
// which bytes count as readable.
bool passwords_file_reads(std::string_view bytes) {
  auto doc = open_account_text(bytes);
  return doc && parse_doc<GalleryPasswords>(doc->text).has_value();
}

// Mappings have no envelope, so the UTF-8 check that open_account_text makes for sealed records is
// made here.
bool mappings_file_reads(std::string_view bytes) {
  return text::is_valid_utf8(bytes) && parse_doc<FolderGalleryMappings>(bytes).has_value();
}

}  // namespace

// A value set through the test seam wins over the clock. A clock set before 1970 gives 0 rather
// than a negative time.
int64_t unix_now() {
  if (auto fixed = seams::test_int("gallery_now_unix")) return *fixed;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<int64_t>(secs.count());
}

// Base64 keeps the sealed bytes plain text, so the file passes the UTF-8 check that
// open_account_text makes first.
std::expected<std::string, GalleryError> protect_account_document(std::string_view document) {
  auto sealed = dpapi_protect(std::as_bytes(std::span(document.data(), document.size())));
  if (!sealed) return std::unexpected(GalleryError::from_io(sealed.error()));
  std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return std::string(kAccountEnvelopePrefix) + base64_encode(bytes);
}

// Decides by the prefix alone: text without it is returned trimmed and marked plain, whatever it
// holds, and judging the content is left to the parser. Text with the prefix must decode and
// unseal, or the result is none; it never falls back to plain.
std::optional<AccountDocument> open_account_text(std::string_view raw) {
  if (!text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view t = text::trim_unicode_space(raw);
  if (!t.starts_with(kAccountEnvelopePrefix)) return AccountDocument{std::string(t), true};
  // Trimmed a second time because white space may also stand between the prefix and the base64.
  auto sealed = base64_decode(text::trim_unicode_space(t.substr(kAccountEnvelopePrefix.size())));
  if (!sealed) return std::nullopt;
  auto opened = dpapi_unprotect(std::as_bytes(std::span(sealed->data(), sealed->size())));
  if (!opened) return std::nullopt;
  return AccountDocument{std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), false};
}

std::optional<AccountDocument> read_account_document(const std::filesystem::path& path) {
  // A bare file name would resolve against the working directory, so a path without a parent
  // counts as no file.
  if (path.empty() || !path.has_parent_path()) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return open_account_text(*bytes);
}

// Makes the parent folder if needed, then hands the bytes to the replacing write together with a
// temp path in that same folder. On failure the temp is removed and the write's own error is
// returned.
std::expected<void, GalleryError> write_account_file_atomic(const std::filesystem::path& target,
                                                            std::string_view bytes) {
  if (target.empty() || !target.has_parent_path() || !target.has_filename())
    return std::unexpected(
        GalleryError::from_io(io_error(IoErrorKind::not_found, "the gallery connection folder is unknown")));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(GalleryError::from_io(os_error(ec.value())));
  std::filesystem::path temp = target;
  // The random id gives each write its own temp name, so two writers of one target don't share a
  // temp. A target x.json gets x.tmp- followed by the id.
  temp.replace_extension("tmp-" + random_uuid_v4_simple());
  auto done = replace_file_with_bytes(target, temp, bytes);
  if (!done) {
    // The result in ec is ignored, so a failed removal can't hide the error that matters, the one
    // from the write.
    std::filesystem::remove(temp, ec);
    return std::unexpected(GalleryError::from_io(done.error()));
  }
  return {};
}


std::optional<StoredSession> parse_stored_session(std::string_view t) { return parse_doc<StoredSession>(t); }
std::optional<DeviceIdentity> parse_device_identity(std::string_view t) { return parse_doc<DeviceIdentity>(t); }
std::optional<GalleryPasswords> parse_gallery_passwords(std::string_view t) { return parse_doc<GalleryPasswords>(t); }
std::optional<FolderGalleryMappings> parse_folder_mappings(std::string_view t) {
  if (!text::is_valid_utf8(t)) return std::nullopt;
  return parse_doc<FolderGalleryMappings>(t);
}

std::expected<std::string, GalleryError> stored_session_json(const StoredSession& s) { return compact(s); }
std::expected<std::string, GalleryError> device_identity_json(const DeviceIdentity& d) { return compact(d); }
std::expected<std::string, GalleryError> gallery_passwords_json(const GalleryPasswords& m) { return compact(m); }
// Unlike the other records this one is indented by two spaces. The compact text is parsed again as
// ordered_json, which keeps members in the order they were written; the default json type would
// sort them by key.
std::expected<std::string, GalleryError> folder_mappings_json(const FolderGalleryMappings& m) {
  auto text = compact(m);
  if (!text) return text;
  // With exceptions turned off, a parse failure comes back as a discarded value, which the next
  // check turns into an error.
  auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(GalleryError::json("folder mappings did not serialise"));
  try {
    // dump can throw, for instance on a string that isn't valid UTF-8; the catch keeps the
    // function to its error-value contract.
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(GalleryError::json(e.what()));
  }
}

std::expected<void, GalleryError> save_stored_session(const fs::path& path, const StoredSession& s) {
  return save_protected(path, s);
}
std::expected<void, GalleryError> save_device_identity(const fs::path& path, const DeviceIdentity& d) {
  return save_protected(path, d);
}
std::expected<void, GalleryError> save_gallery_passwords(const fs::path& path, const GalleryPasswords& m) {
  return save_protected(path, m);
}

std::optional<StoredSession> load_stored_session(const fs::path& path, bool* was_plain) {
  // Cleared before the read, so the flag is also false when nothing could be loaded. A caller that
  // passes the flag takes over the rewrite of a plain file; with null the loader does it.
  if (was_plain) *was_plain = false;
  return load_protected<StoredSession>(path, was_plain, save_stored_session);
}
std::optional<DeviceIdentity> load_device_identity(const fs::path& path) {
  return load_protected<DeviceIdentity>(path, nullptr, save_device_identity);
}
std::optional<GalleryPasswords> read_gallery_passwords_file(const fs::path& path) {
  return load_protected<GalleryPasswords>(path, nullptr, save_gallery_passwords);
}
std::optional<FolderGalleryMappings> load_folder_mappings(const fs::path& path) {
  if (path.empty() || !path.has_parent_path()) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_folder_mappings(*bytes);
}

// None means an unknown id as well as a file that is missing or can't be read.
std::optional<std::string> saved_gallery_password(const GalleryConnection& c, std::string_view gallery_id) {
  auto m = read_gallery_passwords_file(in_folder(c, kGalleryPasswordsFileName));
  if (!m) return std::nullopt;
  auto it = m->find(std::string(gallery_id));
  if (it == m->end()) return std::nullopt;
  return it->second.password;
}

// An unreadable file gives an empty map, so an empty result doesn't prove that no passwords are
// stored.
std::map<std::string, std::string> gallery_passwords_map(const GalleryConnection& c) {
  std::map<std::string, std::string> out;
  if (auto m = read_gallery_passwords_file(in_folder(c, kGalleryPasswordsFileName)))
    for (auto& [id, rec] : *m) out[id] = rec.password;
  return out;
}

// Reads the whole file, adds or replaces one entry and writes everything back. With an empty
// connection folder the path is empty, the read gives none, and the final save returns the
// unknown-folder error.
std::expected<void, GalleryError> remember_gallery_password(const GalleryConnection& c, std::string_view gallery_id,
                                                            std::optional<std::string> client_draft_id,
                                                            std::string_view password) {
  fs::path path = in_folder(c, kGalleryPasswordsFileName);
  auto m = read_gallery_passwords_file(path);
  if (!m) {
    // Remembered passwords that cannot be read now are kept, never overwritten.
    if (!path.empty()) keep_invalid_file_aside(path, passwords_file_reads);
    // Starts an empty map, which is why the unreadable file had to be set aside first: the save
    // below replaces the file with this one entry.
    m.emplace();
  }
  (*m)[std::string(gallery_id)] =
      SavedGalleryPassword{std::string(gallery_id), std::move(client_draft_id), std::string(password), unix_now()};
  return save_gallery_passwords(path, *m);
}

std::expected<void, GalleryError> save_folder_mapping(const GalleryConnection& c, const fs::path& folder,
                                                      std::string_view gallery_id, std::string_view gallery_title,
                                                      std::optional<std::string> share_url) {
  fs::path path = in_folder(c, kFolderGalleriesFileName);
  // The normalised key is used both as map key and inside the record, and
  // gallery_get_folder_mapping looks up by the same function, so the two must not diverge.
  std::string key = path_key(folder);
  auto m = load_folder_mappings(path);
  if (!m) {
    if (!path.empty()) keep_invalid_file_aside(path, mappings_file_reads);
    m.emplace();
  }
  (*m)[key] = FolderGalleryMapping{key, std::string(gallery_id), std::string(gallery_title), std::move(share_url),
                                   unix_now()};
  auto text = folder_mappings_json(*m);
  if (!text) return std::unexpected(text.error());
  return write_account_file_atomic(path, *text);
}

std::optional<FolderGalleryMapping> gallery_get_folder_mapping(const GalleryConnection& c, const fs::path& folder) {
  auto m = load_folder_mappings(in_folder(c, kFolderGalleriesFileName));
  if (!m) return std::nullopt;
  auto it = m->find(path_key(folder));
  if (it == m->end()) return std::nullopt;
  return it->second;
}

// Builds four symbols, a dash and four symbols. The alphabet has no 0, 1, I, L or O, which are
// easy to misread when typed by hand.
std::string gallery_generate_password() {
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  static_assert(kAlphabet.size() == 31);
  std::string out;
  out.reserve(9);
  while (out.size() < 9) {
    // Length 4 is reached once, after the fourth symbol; pushing the dash makes it 5, so the loop
    // adds four more symbols and stops at 9.
    if (out.size() == 4) {
      out.push_back('-');
      continue;
    }
    uint32_t v = 0;
    unsigned char b[4];
    if (ossl::RAND_bytes(b, sizeof b) != 1) continue;
    std::memcpy(&v, b, sizeof v);
    // 4294967292 is 31 times 138547332, and a 32-bit draw has four values above that range. Kept,
    // they would make the first four symbols slightly more likely.
    if (v >= 4294967292u) continue;  // the largest multiple of 31: every symbol equally likely
    // For example, v = 64 gives 64 % 31 = 2, the symbol 4.
    out.push_back(kAlphabet[v % 31]);
  }
  return out;
}

}  // namespace zs
