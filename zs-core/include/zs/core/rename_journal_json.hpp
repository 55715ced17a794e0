/*
 * Ties the JSON keys of a journal and of its moves to the struct fields they fill, for the codec
 * to read and write by.
 */
#pragma once
// JSON form of the batch-rename journal; read with the strict reader.
#include "zs/core/json_codec.hpp"
#include "zs/core/rename_journal_record.hpp"

namespace zs::json {

template <> struct Record<RenameJournalMove> {
  static constexpr std::string_view name = "RenameJournalMove";
  static constexpr bool array_form = false;
  // Keys are the on-disk names: with a `req` key renamed, journals already written no longer
  // parse, and a renamed `opt` key loses its value silently, because unknown members are ignored.
  static constexpr auto fields = std::tuple{
      req("from", &RenameJournalMove::from),
      req("temp", &RenameJournalMove::temp),
      req("to", &RenameJournalMove::to),
      opt("expectedSize", &RenameJournalMove::expectedSize),
      opt("expectedMtimeSec", &RenameJournalMove::expectedMtimeSec),
      opt("expectedMtimeNsec", &RenameJournalMove::expectedMtimeNsec),
      opt("expectedVolId", &RenameJournalMove::expectedVolId),
      opt("expectedFileIdx", &RenameJournalMove::expectedFileIdx)};
};

template <> struct Record<BatchRenameJournal> {
  static constexpr std::string_view name = "BatchRenameJournal";
  static constexpr bool array_form = false;
  // A journal without `operation` still reads, as "batch_rename"; one without `state` or `moves`
  // is refused.
  static constexpr auto fields = std::tuple{
      req("id", &BatchRenameJournal::id),
      dflt("operation", &BatchRenameJournal::operation),
      req("state", &BatchRenameJournal::state),
      req("createdEpochSecs", &BatchRenameJournal::createdEpochSecs),
      dflt("rootFolder", &BatchRenameJournal::rootFolder),
      req("moves", &BatchRenameJournal::moves)};
};

}  // namespace zs::json
