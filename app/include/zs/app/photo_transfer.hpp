#pragma once
// The reviewed photo transfer: copies or moves the planned files after the
// plan text came back unchanged, with a journal written before the first step,
// a receipt after each cross-volume copy, the previous files rotated aside,
// and Undo Move from the journal. The marks follow the moved files before the
// journal is completed or removed; the command carries copy records and ids
// afterwards.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/core/rename_journal.hpp"
#include "zs/core/transfer_plan.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kActiveMoveJournalName = "photo-move-v1.tsv";

// (old path, new path) of every file that changed place, in step order.
using MovedPairs = std::vector<std::pair<fs::path, fs::path>>;

struct PhotoTransferOutcome {
  std::expected<std::string, IoError> message;  // the text, or the failure
  MovedPairs moved;                             // also when the call failed
};

// action: "review", "copy", "move", "reviewUndo" or "undo". The caller runs
// one at a time in the process (the transfer job); a lock in the data root
// refuses a transfer while another process runs one.
PhotoTransferOutcome photo_transfer_blocking(const std::vector<fs::path>& paths, const fs::path& folder,
                                             std::string_view action, std::string_view review,
                                             const CarryMarks& carry = {});

// The text of the active journal that a move or an Undo Move left when it
// stopped before its end, when no transfer of any process is running.
std::optional<std::string> interrupted_transfer(const fs::path& storage);
// Moves that journal aside as a ".previous" rotation; true when it went.
bool set_interrupted_transfer_aside(const fs::path& storage);

// True when some destination of the journal does not hold exactly its planned
// file (missing, a folder or link, unreadable, or another identity).
bool previous_move_unfinished(const std::vector<MoveJournalEntry>& entries);
// "{source} · Use Undo Move for recovery. {error}"
IoError undo_move_hint_message(const fs::path& source, const IoError& error);
void push_moved_pair(MovedPairs& pairs, const fs::path& old_path, const fs::path& new_path);
std::vector<std::pair<std::string, std::string>> path_pairs_to_strings(const MovedPairs& pairs);

}  // namespace zs
