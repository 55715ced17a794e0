#!/usr/bin/env bash
# The copy history's durability: every copy answered "copied" has its record
# on disk, also when the batch is killed part-way; a save that fails is the
# copy's error and a start-up warning; two processes copying into one folder
# keep each other's records.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
R="$QUILLMAR_GALLERY_WORK_ROOT"
H="$R/copy-history.json"

fresh() {
  rm -rf "$R" "$T/F" "$T/D"
  mkdir -p "$T/F" "$T/D"
  for i in 1 2 3 4 5; do printf 'raw %d' "$i" >"$T/F/IMG_$i.CR2"; done
  REG="$(reg 1 "$T/F/IMG_1.CR2" "$T/F/IMG_2.CR2" "$T/F/IMG_3.CR2" "$T/F/IMG_4.CR2" "$T/F/IMG_5.CR2")"
}
copy() { cmd "$1" copy_originals_c "$(jq -cn --arg d "$T/D" --argjson ids "$2" '{fileIds: $ids, destDir: $d}')"; }
recorded() { jq -c '[.records[].sourcePath | ltrimstr($f)] | sort' --arg f "$T/F/" "$H" 2>/dev/null; }

# --- a batch killed during its third copy: the two before it have their records ----------
fresh
printf '%s\n' "$REG" "$(copy 2 '[1,2,3,4]')" | ZS_FAULTS=copy_fsync=exit@3 "$I" >/dev/null 2>&1
[[ $? == 86 ]] || fail "the kill did not end the process"
[[ "$(recorded)" == '["IMG_1.CR2","IMG_2.CR2"]' ]] || fail "records after the kill: $(recorded)"
# The next copy into the folder removes the temporary file the killed one left.
[[ -n "$(find "$T/D" -name '.korvid-*.partial')" ]] || fail "the kill left no temporary file to test with"
call "$REG" "$(copy 2 '[3,4]')"
expect 2 '[.[].status]' '["copied","copied"]' "the copy after the kill"
[[ -z "$(find "$T/D" -name '*.partial')" ]] || fail "temporary files after the next copy: $(ls -A "$T/D")"

# --- a save that fails: the copy is an error, and start-up says so -------------------------
fresh
mkdir -p "$H"  # a folder where the file belongs: no save can replace it
call "$REG" "$(copy 2 '[1]')" "$(cmd 3 startup_warnings '{}')"
expect 2 '[.[0].status, (.[0].error | startswith("Copied, but its copy record could not be saved: "))]' \
  '["error",true]' "copy whose record was not saved"
expect 3 '[.[] | select(contains("copy history could not be saved"))] | length' 1 "start-up warning"
rmdir "$H"

# --- two processes copying into one folder keep each other's records ----------------------
fresh
open_invoke
ask "$REG"
ask "$(copy 2 '[1,2]')"
other="$(printf '%s\n' "$REG" "$(copy 2 '[3,4]')" | "$I" 2>/dev/null)"
[[ "$(grep -o '"status":"copied"' <<<"$other" | wc -l)" == 2 ]] || fail "the other process's copies: $other"
ask "$(copy 3 '[5]')"
close_invoke
[[ "$(recorded)" == '["IMG_1.CR2","IMG_2.CR2","IMG_3.CR2","IMG_4.CR2","IMG_5.CR2"]' ]] ||
  fail "records of the two processes: $(recorded)"
# And the copies of the other process are known to a new one: Z takes one back.
call "$REG" "$(cmd 2 get_copied_file_ids "$(jq -cn --arg d "$T/D" '{fileIds: [1,2,3,4,5], destDir: $d}')")"
expect 2 'sort' '[1,2,3,4,5]' "copied ids in a new process"

((failures == 0)) || exit 1
echo "invoke_copy_history: all checks passed"
