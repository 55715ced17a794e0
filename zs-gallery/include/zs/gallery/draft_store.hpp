#pragma once
// The draft store under the gallery connection folder: "drafts/<id>/" holds
// "draft.json" and, once an upload has saved it, "publication.json". Records
// are replaced by single moves; the store keeps nothing in memory but the
// start-up sweep's latch, which store calls wait on so that a draft is never
// removed under them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

inline constexpr uint64_t kDraftSweepMaxAgeSecs = 1'209'600;  // 14 days
// A folder holding no readable record is removed after this grace.
inline constexpr uint64_t kBrokenDraftGraceSecs = 3599;

// None for an invalid id, a missing or unreadable file or a record that does not decode.
std::optional<SavedPublicationState> load_publication_state(const std::filesystem::path& connection_folder,
                                                            std::string_view client_draft_id);
// Writes "publication.json" of the state's own draft, stamped with the current time.
IoResult<void> save_publication_state(const std::filesystem::path& connection_folder,
                                      const SavedPublicationState& state);
// Readable, unpublished drafts, latest activity first (stable among equals).
std::vector<SavedDraftEntry> list_saved_drafts(const std::filesystem::path& connection_folder);
// Removes the draft's folder; a folder that is not there is success.
IoResult<void> discard_saved_draft(const std::filesystem::path& connection_folder, std::string_view client_draft_id);

// Removes published drafts, drafts idle for `max_age_secs`, and folders with
// no readable record after an hour; links and files in "drafts" stay. The
// count of folders removed; never fails.
uint64_t sweep_stale_drafts(const std::filesystem::path& connection_folder, uint64_t max_age_secs);
// The same at a given current time (seconds since 1970).
uint64_t sweep_stale_drafts_at(const std::filesystem::path& connection_folder, uint64_t max_age_secs,
                               uint64_t now_secs);

// Blocks while a sweep runs in this process; returns at once otherwise.
void wait_for_draft_sweep();

// The system clock in whole seconds since 1970, 0 before it.
uint64_t draft_clock_secs();

}  // namespace zs
