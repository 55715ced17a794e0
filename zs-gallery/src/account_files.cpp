#include "zs/gallery/account_files.hpp"

#include <cstddef>
#include <span>
#include <system_error>

#include "zs/core/atomic_write.hpp"
#include "zs/core/base64.hpp"
#include "zs/core/uuid.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/text.hpp"

namespace zs {

std::expected<std::string, GalleryError> protect_account_document(std::string_view document) {
  auto sealed = dpapi_protect(std::as_bytes(std::span(document.data(), document.size())));
  if (!sealed) return std::unexpected(GalleryError::from_io(sealed.error()));
  std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return std::string(kAccountEnvelopePrefix) + base64_encode(bytes);
}

std::optional<AccountDocument> open_account_text(std::string_view raw) {
  if (!text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view t = text::trim_unicode_space(raw);
  if (!t.starts_with(kAccountEnvelopePrefix)) return AccountDocument{std::string(t), true};
  auto sealed = base64_decode(text::trim_unicode_space(t.substr(kAccountEnvelopePrefix.size())));
  if (!sealed) return std::nullopt;
  auto opened = dpapi_unprotect(std::as_bytes(std::span(sealed->data(), sealed->size())));
  if (!opened) return std::nullopt;
  return AccountDocument{std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), false};
}

std::optional<AccountDocument> read_account_document(const std::filesystem::path& path) {
  if (path.empty() || !path.has_parent_path()) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return open_account_text(*bytes);
}

std::expected<void, GalleryError> write_account_file_atomic(const std::filesystem::path& target,
                                                            std::string_view bytes) {
  if (target.empty() || !target.has_parent_path() || !target.has_filename())
    return std::unexpected(
        GalleryError::from_io(io_error(IoErrorKind::not_found, "the gallery connection folder is unknown")));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(GalleryError::from_io(os_error(ec.value())));
  std::filesystem::path temp = target;
  temp.replace_extension("tmp-" + random_uuid_v4_simple());
  auto done = replace_file_with_bytes(target, temp, bytes);
  if (!done) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(GalleryError::from_io(done.error()));
  }
  return {};
}

}  // namespace zs
