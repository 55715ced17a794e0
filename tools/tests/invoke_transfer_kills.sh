#!/usr/bin/env bash
# The reviewed transfer and its Undo Move killed at each kind of step, on one
# volume and across volumes, with and without no-replace renames (then every
# rename is a link and an unlink): the cut operation is listed as
# interrupted, and its recovery puts every photo back where it was, with its
# rating, leaving nothing listed and no temporary copy in either folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
R="$QUILLMAR_GALLERY_WORK_ROOT"

M=""
if [[ -d /dev/shm && -w /dev/shm && "$(stat -c %d /dev/shm)" != "$(stat -c %d "$T")" ]]; then
  M="$(mktemp -d -p /dev/shm)" && trap 'rm -rf "$T" "$M"' EXIT
else
  echo "invoke_transfer_kills: /dev/shm is not another device here: cross-volume cases skipped" >&2
fi

fresh() {
  rm -rf "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$R"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
"$FX" raw --layout cr3 -o "$T/raw" >/dev/null || fail "fixture raw"
tx() {
  jq -cn --argjson id "$1" --arg a "$2" --arg f "$3" --rawfile r "${4:-/dev/null}" --argjson ids "${5:-[1,2,3]}" \
    '{id: $id, cmd: "photo_transfer", args: {fileIds: $ids, folder: $f, action: $a, review: $r}}'
}
rating_of() { sqlite3 "$R/marks.sqlite" "select rating from marks where path_key = '$1'"; }

# operation|volume|faults of the killed run. The move's first rename puts its
# journal in place; an undo's first rename takes the completed journal over.
# "unlink" is the point between a fallback rename's link and its unlink.
F=renameat2=EINVAL
cases=(
  "move|one|move_file_no_replace=exit@3"
  "undo|one|move_file_no_replace=exit@3"
  "move|one|$F,unlink=exit@2"
  "move|one|$F,unlink=exit@4"
  "undo|one|$F,unlink=exit@1"
  "undo|one|$F,unlink=exit@3"
)
[[ -n "$M" ]] && cases+=(
  "move|two|transfer_copied=exit@2"
  "move|two|copy_fsync=exit@2"
  "undo|two|transfer_copied=exit@2"
  "undo|two|copy_fsync=exit@2"
  "move|two|$F,unlink=exit@3"
  "undo|two|$F,unlink=exit@2"
  "undo|two|$F,transfer_copied=exit@3"
)

for c in "${!cases[@]}"; do
  IFS='|' read -r op volume faults <<<"${cases[$c]}"
  label="$op $volume-volume $faults"
  fresh
  S="$T/k$c/S" D="$T/k$c/D" PLAN="$T/k$c.plan"
  [[ "$volume" == two ]] && D="$M/k$c/D"
  mkdir -p "$S" "$D"
  for i in 1 2 3; do cp "$T/raw" "$S/IMG_$i.CR3"; printf '%d' "$i" >>"$S/IMG_$i.CR3"; done
  cp -r "$S" "$T/k$c.orig"
  REG="$(reg 1 "$S/IMG_1.CR3" "$S/IMG_2.CR3" "$S/IMG_3.CR3")"
  call "$REG" "$(cmd 2 set_rating '{"fileIds":[1,2,3],"rating":3}')" "$(tx 3 review "$D")"
  ok 3 | jq -j '.[0]' >"$PLAN"
  if [[ "$op" == undo ]]; then
    call "$REG" "$(tx 2 move "$D" "$PLAN")"
    expect 2 '.[0]' '"Files moved."' "$label: the move before the undo"
  fi
  printf '%s\n' "$REG" "$(tx 2 "$op" "$D" "$PLAN")" | ZS_FAULTS="$faults" "$I" >/dev/null 2>&1
  [[ $? == 86 ]] || { fail "$label: the kill did not end the process"; continue; }

  call "$(cmd 2 list_interrupted_operations '{}')" "$(cmd 3 recover_interrupted_operations '{}')" \
    "$(cmd 4 list_interrupted_operations '{}')"
  expect 2 '[.[] | .operation]' '["photo_transfer"]' "$label: listed as interrupted"
  expect 3 '[.remainingJournals, .recoveredJournals]' '[0,1]' "$label: recovered ($(ok 3))"
  expect 4 . '[]' "$label: listed after the recovery"
  for i in 1 2 3; do
    cmp -s "$T/k$c.orig/IMG_$i.CR3" "$S/IMG_$i.CR3" || fail "$label: IMG_$i.CR3 not back"
    [[ ! -e "$D/IMG_$i.CR3" ]] || fail "$label: IMG_$i.CR3 also in D"
    [[ "$(rating_of "$S/IMG_$i.CR3")" == 3 ]] || fail "$label: IMG_$i.CR3 without its rating"
  done
  [[ ! -e "$R/photo-move-v1.tsv" ]] || fail "$label: the active journal stayed"
  left="$(find "$S" "$D" -name '*.partial' -printf '%f ')"
  [[ -z "$left" ]] || fail "$label: temporary files left: $left"
  # A move on the tidy files starts again.
  call "$REG" "$(tx 2 review "$D")"
  ok 2 | jq -j '.[0]' >"$PLAN"
  call "$REG" "$(tx 2 move "$D" "$PLAN")"
  expect 2 '.[0:2]' '["Files moved.",false]' "$label: the next move"
done

((failures == 0)) || exit 1
echo "invoke_transfer_kills: all checks passed"
