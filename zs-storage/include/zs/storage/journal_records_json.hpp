#pragma once
// JSON form of the operation journal; read with the strict reader.
#include "zs/core/json_codec.hpp"
#include "zs/storage/journal_records.hpp"

namespace zs::json {

ZS_JSON_RECORD(JournalMove, false, req("from", &S::from), req("temp", &S::temp), req("to", &S::to));
ZS_JSON_RECORD(OperationJournal, false, req("operation", &S::operation), req("state", &S::state),
               req("createdEpochSecs", &S::createdEpochSecs), req("rootFolder", &S::rootFolder),
               req("moves", &S::moves), opt("sourceFile", &S::sourceFile));

}  // namespace zs::json
