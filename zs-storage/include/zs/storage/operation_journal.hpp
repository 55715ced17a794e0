#pragma once
// Operation journals of the folder rename and the move into Originals: their
// file form and crash-safe writer, where journals are looked for, and the
// listing and dismissal of interrupted ones (both kinds).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zs/storage/journal_records.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kFolderRenameJournalName = "folder-rename-journal.json";
// Refusal of a folder rename or move into Originals while its journal still
// reads "prepared".
inline constexpr std::string_view kInterruptedFolderOperationText =
    "An interrupted folder operation must be recovered or dismissed first.";

fs::path folder_rename_journal_path(const fs::path& data_root);

// Whole seconds since 1970 from the system clock; 0 before 1970.
uint64_t journal_epoch_secs_now();

// The three fixed journals (originals move, folder rename, rename journal),
// then the regular "*.json" files of `Journals` (not the undo record, nothing
// containing ".stopped-"), sorted by name code point, case-sensitively.
std::vector<fs::path> journal_paths(const fs::path& data_root);

// Pretty JSON: the six keys in record order, two spaces, no final newline.
IoResult<std::string> serialize_operation_journal(const OperationJournal& journal);

// Creates missing parent folders, writes "<stem>.tmp-<32 hex>" beside `path`,
// flushes it and moves it over `path`. A failed write or flush leaves the
// temporary file; a failed replace removes it.
IoResult<void> write_journal(const fs::path& path, const OperationJournal& journal);
// Writes the "committed" journal of a finished operation. Once the journal is
// in place the operation stands: a failed folder sync after that is logged as
// a warning (naming `operation`) and is no failure. When the journal cannot be
// written, it is removed instead (a warning too); only when that also fails is
// the write's error returned, the "prepared" journal left for recovery.
// Fault point "write_journal" at the start of every journal write.
IoResult<void> commit_journal(const fs::path& path, const OperationJournal& journal, std::string_view operation);

// Strict reading: every key but `sourceFile` required, unknown keys ignored,
// only white space after the object.
std::expected<OperationJournal, std::string> parse_operation_journal(std::string_view bytes);

// Unfinished journals of both kinds, in `journal_paths` order, each with
// `sourceFile` set to its file; files reading as neither kind are listed as
// malformed. The journal that a running operation works on is left out.
std::vector<OperationJournal> list_interrupted_journals(const fs::path& data_root);

// Renames every listed journal to "<stem>.stopped-<secs>.json" beside itself
// (replacing a stopped file of the same second). Returns how many.
uint64_t dismiss_interrupted_journals(const fs::path& data_root);

// True when `path` is a regular file that reads as an operation journal in
// the state "prepared".
bool journal_reads_prepared(const fs::path& path);

}  // namespace zs
