/*
 * Reads and writes the JSON texts of gallery drafts and publication states, and saves a draft in a
 * folder of its own below the connection folder. Parsing is strict and reports a failure as text;
 * writing follows the records' field order. A save checks the draft id before it becomes a folder
 * name, fills in a copy of the draft, and replaces the file by way of a temporary name.
 */
#include "zs/gallery/saved_drafts.hpp"

#include <chrono>
#include <system_error>
#include <tuple>

#include "zs/core/json_strict.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

// Positions count from one, because `i` is raised before the comparison: the first field gives 1,
// and a key that names no field gives an empty optional. The fold visits every field, and `!found`
// keeps the first match.
template <class R>
std::optional<size_t> field_position(std::string_view key) {
  std::optional<size_t> found;
  size_t i = 0;
  std::apply([&](const auto&... f) { ((++i, !found && f.key == key ? (found = i, 0) : 0), ...); },
             json::Record<R>::fields);
  return found;
}

// The stores' two-space layout, members in field order. Invalid UTF-8 is
// written as U+FFFD, as the draft's texts come from the page.
template <class R>
std::string indented(const R& record) {
  json::Writer w(1024, 2);
  json::encode(w, record);
  return w.take();
}

}  // namespace

std::optional<size_t> saved_gallery_draft_field(std::string_view key) { return field_position<SavedGalleryDraft>(key); }
std::optional<size_t> publication_state_field(std::string_view key) { return field_position<SavedPublicationState>(key); }

std::expected<SavedGalleryDraft, std::string> parse_saved_gallery_draft(std::string_view bytes) {
  return json::decode_strict<SavedGalleryDraft>(bytes);
}

std::expected<SavedPublicationState, std::string> parse_publication_state(std::string_view bytes) {
  return json::decode_strict<SavedPublicationState>(bytes);
}

std::string saved_gallery_draft_file_text(const SavedGalleryDraft& draft) { return indented(draft); }
std::string publication_state_file_text(const SavedPublicationState& state) { return indented(state); }

IoResult<fs::path> draft_dir_for_id(const fs::path& connection_folder, std::string_view client_draft_id) {
  // The id becomes a folder name, so it has to pass as a single path segment first. An empty
  // connection folder is not caught here; save_gallery_draft tests for it itself.
  if (auto ok = check_path_segment(client_draft_id, "client_draft_id"); !ok)
    return std::unexpected(io_error(IoErrorKind::invalid_input, ok.error().to_string()));
  return connection_folder / "drafts" / std::string(client_draft_id);
}

IoResult<void> save_gallery_draft(const fs::path& connection_folder, const SavedGalleryDraft& draft) {
  auto dir = draft_dir_for_id(connection_folder, draft.clientDraftId);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (connection_folder.empty())
    return std::unexpected(io_error(IoErrorKind::not_found, "the gallery connection folder is unknown"));
  // Has to come before the folder is created and written, so that the sweep is over by then.
  wait_for_draft_sweep();
  SavedGalleryDraft copy = draft;
  copy.version = 1;
  // Zero stands for "not set"; a time the caller supplied is kept.
  if (copy.updatedEpochSecs == 0) copy.updatedEpochSecs = draft_clock_secs();
  std::string text = saved_gallery_draft_file_text(copy);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  // The random suffix gives each save its own temporary file, so two saves of one draft do not
  // write into the same one.
  return replace_file_with_bytes(*dir / "draft.json", *dir / ("draft.tmp-" + random_uuid_v4_simple()), text);
}

}  // namespace zs
