#pragma once
// The saved gallery draft ("draft.json") and its publication state
// ("publication.json"): their strict readers, their indented file form and
// the draft's save into the connection folder's "drafts/<id>/".
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zs/gallery/gallery_records.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

// Position 1..25 (1..16) of a key in the record's field order, compared
// exactly; none for a key the record does not have.
std::optional<size_t> saved_gallery_draft_field(std::string_view key);
std::optional<size_t> publication_state_field(std::string_view key);

// A whole file's bytes: one object, or one array of the values in field order
// (a draft needs at least 5, a publication state at least 1), and nothing
// but white space around it. The error names what was wrong and where.
std::expected<SavedGalleryDraft, std::string> parse_saved_gallery_draft(std::string_view bytes);
std::expected<SavedPublicationState, std::string> parse_publication_state(std::string_view bytes);

// Every key in field order, two-space indentation, no final newline.
std::string saved_gallery_draft_file_text(const SavedGalleryDraft& draft);
std::string publication_state_file_text(const SavedPublicationState& state);

// "drafts/<id>" under the connection folder; an id that is not 1 to 128
// ASCII letters, digits, "-" and "_" is an invalid-input error
// "invalid URL: invalid client_draft_id path segment".
IoResult<std::filesystem::path> draft_dir_for_id(const std::filesystem::path& connection_folder,
                                                 std::string_view client_draft_id);

// Writes "draft.json" of the draft's folder through "draft.tmp-<32 hex>":
// version 1, and the current time when `updatedEpochSecs` is 0.
IoResult<void> save_gallery_draft(const std::filesystem::path& connection_folder, const SavedGalleryDraft& draft);

}  // namespace zs
