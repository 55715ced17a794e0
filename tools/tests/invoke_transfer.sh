#!/usr/bin/env bash
# The reviewed photo transfer through zs-invoke: review, copy, moves on one
# volume and across volumes with their journal and receipts, Undo Move,
# refusals, one transfer at a time, a move cut short, the rotation of the
# previous files and a copy left without its receipt by a crash.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
TOOL="$ZS_BIN/zs-tool"
R="$QUILLMAR_GALLERY_WORK_ROOT"
JOURNAL="$R/photo-move-v1.tsv" COMPLETED="$R/photo-move-v1.completed.tsv" RECEIPTS="$R/photo-move-v1.completed.receipts"

# A second volume for the cross-volume steps: tmpfs, when it is another device.
M=""
if [[ -d /dev/shm && -w /dev/shm && "$(stat -c %d /dev/shm)" != "$(stat -c %d "$T")" ]]; then
  M="$(mktemp -d -p /dev/shm)" && trap 'rm -rf "$T" "$M"' EXIT
else
  echo "invoke_transfer: /dev/shm is not another device here: cross-volume checks skipped" >&2
fi

# fresh: a new home, XDG folders and work root for the next check.
fresh() {
  rm -rf "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$R"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
mkdir -p "$T/fx"
"$FX" raw --layout cr3 -o "$T/fx/raw" >/dev/null || fail "fixture raw"
"$FX" jpeg --size 32x24 -o "$T/fx/jpg" >/dev/null || fail "fixture jpeg"
# shoot FOLDER: IMG_1.CR3 with its IMG_1.JPG and IMG_1.xmp, and IMG_2.CR3.
shoot() {
  mkdir -p "$1"
  cp "$T/fx/raw" "$1/IMG_1.CR3"; cp "$T/fx/jpg" "$1/IMG_1.JPG"; echo sidecar >"$1/IMG_1.xmp"
  cp "$T/fx/raw" "$1/IMG_2.CR3"; printf '2' >>"$1/IMG_2.CR3"
}
marks() { sqlite3 "$R/marks.sqlite" "$1"; }
rating_of() { marks "select rating from marks where path_key = '$1'"; }
# Name, inode and size of every entry below the folders: what a refusal must not
# change (the transfers' lock file aside).
tree_state() { find "$@" ! -name photo-move-v1.lock -printf '%p %i %s\n' 2>/dev/null | sort | md5sum; }
# tx ID ACTION FOLDER [REVIEW-FILE] [IDS]: one photo_transfer line.
tx() {
  jq -cn --argjson id "$1" --arg a "$2" --arg f "$3" --rawfile r "${4:-/dev/null}" --argjson ids "${5:-[1,2]}" \
    '{id: $id, cmd: "photo_transfer", args: {fileIds: $ids, folder: $f, action: $a, review: $r}}'
}
# msg ID: the answer's message exactly (a review's text, final line feed kept).
msg() { ok "$1" | jq -j '.[0]'; }
# pairs_of FILE [reverse]: the [from, to] pairs of a plan text, or [to, from].
pairs_of() {
  jq -cn --rawfile p "$1" --arg rev "${2:-}" \
    '[$p | split("\n")[] | select(. != "") | split("\t") | if $rev == "" then [.[1], .[2]] else [.[2], .[1]] end]'
}
answer_of() { jq -cn --arg m "$1" --argjson f "$2" --argjson p "${3:-[]}" '[$m, $f, $p]'; }
links_labelled() { awk -F'\t' -v l="$1" '$5 == l' "$R/photo-links-v1.tsv" 2>/dev/null | wc -l; }
identity() { "$TOOL" identity-key "$1" | jq -r .; }
froms() { cut -f2 "$1"; }
# scene NAME PARENT: a fresh root; the shoot S in PARENT/NAME with its bytes
# kept in ORIG, an empty D, REG registering IMG_1.CR3 and IMG_2.CR3 as ids 1
# and 2, and PLAN holding the review of moving them to D.
scene() {
  fresh
  S="$2/$1" D="$T/$1/D" ORIG="$T/$1/orig" PLAN="$T/$1.plan"
  shoot "$S"; mkdir -p "$D" "$ORIG"; cp -p "$S"/* "$ORIG/"
  REG="$(reg 1 "$S/IMG_1.CR3" "$S/IMG_2.CR3")"
  call "$REG" "$(tx 2 review "$D")"
  msg 2 >"$PLAN"
}
tos() { cut -f3 "$1"; }

# --- 1. review: the plan text, twice the same, nothing written ------------------------
fresh
S="$T/s1/S" D="$T/s1/D"
shoot "$S"; mkdir -p "$D" "$T/s1/C"
REG="$(reg 1 "$S/IMG_1.CR3" "$S/IMG_2.CR3")"
call "$REG" "$(cmd 2 set_rating '{"fileIds":[1,2],"rating":4}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$T/s1/C" '{fileIds: [1], destDir: $d}')")"
before="$(tree_state "$R")"
call "$REG" "$(tx 2 review "$D")" "$(tx 3 review "$D")" "$(tx 4 reviewUndo "$D")"
msg 2 >"$T/plan1"; msg 3 >"$T/plan1b"
expect 2 '.[1:]' '[false,[]]' "review flags"
[[ "$(wc -l <"$T/plan1")" == 4 && "$(grep -cP '^[0-9]+-[0-9]+-[0-9]+-[0-9]+\t/\S+\t/\S+$' "$T/plan1")" == 4 ]] ||
  fail "review text: $(cat -A "$T/plan1")"
# (zs-tool takes the photos among them; the sidecar comes as their companion)
"$TOOL" transfer plan --dest "$D" "$S/IMG_1.CR3" "$S/IMG_1.JPG" "$S/IMG_2.CR3" | cmp -s - "$T/plan1" ||
  fail "review differs from zs-tool transfer plan"
cmp -s "$T/plan1" "$T/plan1b" || fail "two reviews differ"
[[ "$(tree_state "$R")" == "$before" ]] || fail "review changed the data root"
expect 4 . "$(answer_of "No move journal available." true)" "reviewUndo without a journal"
: >"$COMPLETED"
call "$REG" "$(tx 2 reviewUndo "$D")" "$(tx 3 undo "$D")"
for id in 2 3; do
  expect $id . "$(answer_of "The move journal $COMPLETED is empty: there is nothing to undo. The file was kept." true)" \
    "an empty completed journal ($id)"
done
[[ -e "$COMPLETED" ]] || fail "the empty journal was not kept"
rm "$COMPLETED"

# --- 2. a move on one volume: journal, link lines, marks and copy records follow -------
call "$REG" "$(tx 2 move "$D" "$T/plan1")" "$(reg 3 "$D/IMG_1.CR3" "$D/IMG_2.CR3" "$S/IMG_1.CR3")"
expect 2 . "$(answer_of "Files moved." false "$(pairs_of "$T/plan1")")" "same-volume move"
cmp -s "$COMPLETED" "$T/plan1" || fail "completed journal is not the plan"
[[ ! -e "$RECEIPTS" && ! -e "$JOURNAL" ]] || fail "receipts or active journal after a same-volume move"
[[ "$(links_labelled rename)" == 4 ]] || fail "rename lines: $(links_labelled rename)"
[[ "$(rating_of "$D/IMG_1.CR3")|$(rating_of "$D/IMG_2.CR3")" == "4|4" ]] || fail "ratings under D: $(marks 'select path_key, rating from marks')"
[[ -z "$(rating_of "$S/IMG_1.CR3")" ]] || fail "ratings left under S"
# The new paths took ids 3..6 in pair order; the old ids stay.
expect 3 . '[3,6,1]' "ids of the new paths"
[[ "$(jq -r '.records[0].sourcePath' "$R/copy-history.json")" == "$D/IMG_1.CR3" ]] ||
  fail "copy record: $(jq -c . "$R/copy-history.json")"

# --- 3. across volumes: receipts, undo, a second undo, a copy changed after its receipt --
if [[ -n "$M" ]]; then
  scene s3 "$M"
  call "$REG" "$(tx 2 move "$D" "$PLAN")"
  expect 2 . "$(answer_of "Files moved." false "$(pairs_of "$PLAN")")" "cross-volume move"
  want=""; i=0
  for to in $(tos "$PLAN"); do want+="out$i"$'\t'"$(identity "$to")"$'\n'; i=$((i + 1)); done
  printf '%s' "$want" | cmp -s - "$RECEIPTS" || fail "receipts: $(cat -A "$RECEIPTS")"
  for from in $(froms "$PLAN"); do [[ ! -e "$from" ]] || fail "source left: $from"; done
  [[ "$(links_labelled Move)" == 4 ]] || fail "Move lines: $(links_labelled Move)"
  call "$REG" "$(tx 2 reviewUndo "$D")"
  msg 2 >"$T/undo3"
  cmp -s "$T/undo3" "$PLAN" || fail "reviewUndo is not the completed journal"
  call "$REG" "$(tx 2 undo "$D" "$T/undo3")" "$(tx 3 undo "$D" "$T/undo3")"
  expect 2 . "$(answer_of "Move undone." false "$(pairs_of "$PLAN" reverse)")" "cross-volume undo"
  expect 3 . "$(answer_of "No move journal available." true)" "second undo"
  [[ "$(cut -f1 "$RECEIPTS" | tr '\n' ' ')" == "out0 out1 out2 out3 back0 back1 back2 back3 " ]] ||
    fail "receipts after undo: $(cut -f1 "$RECEIPTS")"
  [[ ! -e "$COMPLETED" ]] || fail "completed journal kept by the undo"
  for n in IMG_1.CR3 IMG_1.JPG IMG_1.xmp IMG_2.CR3; do
    cmp -s "$ORIG/$n" "$S/$n" || fail "not back byte-equal: $n"
    [[ ! -e "$D/$n" ]] || fail "copy left at $D/$n"
  done
  # The files came back as new copies: a new review.
  call "$REG" "$(tx 2 review "$D")"
  msg 2 >"$PLAN"
  ZS_TEST_SET=transfer_receipt_change=1 call "$REG" "$(tx 2 move "$D" "$PLAN")"
  expect 2 . "$(answer_of "Verification failed. Both files retained." true)" "copy changed after its receipt"
  [[ -e "$S/IMG_1.CR3" && -e "$D/IMG_1.CR3" ]] || fail "a file of the failed step is gone"
  [[ "$(tail -1 "$RECEIPTS" | cut -f1)" == out0 ]] || fail "receipt of the failed step: $(tail -1 "$RECEIPTS")"

  # Damaged receipts: Undo Move names them and the copy it cannot verify (not a
  # source path that is not there), and moves nothing. label | damage
  for row in "a line cut short|head -c 9 \"\$RECEIPTS\" >\"\$T/r\" && mv \"\$T/r\" \"\$RECEIPTS\"" \
    "a line of other bytes|printf 'out0 ?\\n' >\"\$RECEIPTS\""; do
    IFS='|' read -r label damage <<<"$row"
    scene "s3d${#label}" "$M"
    call "$REG" "$(tx 2 move "$D" "$PLAN")" "$(tx 3 reviewUndo "$D")"
    msg 3 >"$T/undo3d"
    eval "$damage"
    before="$(tree_state "$S" "$D" "$R")"
    call "$REG" "$(tx 2 undo "$D" "$T/undo3d")"
    [[ "$(ok 2 | jq -r '.[0]')" =~ ^"Cannot verify $D/".*": the move's receipts $RECEIPTS are damaged (1 unreadable line). Nothing was moved back" ]] ||
      fail "damaged receipts, $label: $(ok 2)"
    [[ "$(tree_state "$S" "$D" "$R")" == "$before" ]] || fail "damaged receipts, $label: files or data root changed"
  done
fi

# --- 4. refusals leave the files and the data root as they were ------------------------
scene s4 "$T"
call "$REG" "$(cmd 2 set_rating '{"fileIds":[1],"rating":2}')"
cp "$PLAN" "$T/plan4"
# The same plan with one byte of its first identity changed.
perl -pe 's/^(\d)/($1 + 1) % 10/e if $. == 1' "$T/plan4" >"$T/plan4x"
refuse() { # label want [zs-invoke flags --] lines...
  local label="$1" want="$2"; shift 2
  local before; before="$(tree_state "$S" "$D" "$R")"
  call "$@"
  expect 2 . "$want" "$label"
  [[ "$(tree_state "$S" "$D" "$R")" == "$before" ]] || fail "$label: changed the files or the data root"
}
refuse "one byte of the review changed" "$(answer_of "Files changed. Review again." true)" \
  "$REG" "$(tx 2 move "$D" "$T/plan4x")"
refuse "unknown action" "$(answer_of "Unknown action" true)" "$REG" "$(tx 2 shuffle "$D" "$T/plan4")"
refuse "unknown action, other review" "$(answer_of "Unknown action" true)" \
  "$REG" "$(tx 2 shuffle "$D" "$T/plan4x")"
refuse "unregistered id" '{"err":"Selection changed."}' "$REG" "$(tx 2 undo "$D" "$T/plan4" '[1,99]')"
refuse "export running" '{"err":"Wait for export to finish."}' \
  "$REG" '{"id":3,"export_slot":true}' "$(tx 2 review "$D")"
refuse "no data root" "$(answer_of "Storage unavailable." true)" --no-data-root -- "$REG" "$(tx 2 move "$D" "$T/plan4")"
touch -d '2001-01-01' "$S/IMG_1.xmp"
refuse "source touched after review" "$(answer_of "Files changed. Review again." true)" \
  "$REG" "$(tx 2 move "$D" "$T/plan4")"
call "$REG" "$(tx 2 review "$D")"
msg 2 >"$T/plan4"
call "$REG" "$(tx 2 move "$D" "$T/plan4")" "$(tx 3 reviewUndo "$D")"
expect 2 '.[0]' '"Files moved."' "move before the occupied undo"
msg 3 >"$T/undo4"
echo other >"$S/IMG_1.CR3"
refuse "undo onto an occupied source" "$(answer_of "File changed or destination occupied: $S/IMG_1.CR3" true)" \
  "$REG" "$(tx 2 undo "$D" "$T/undo4")"
rm "$S/IMG_1.CR3"

# --- 5. one transfer at a time; a faulted task frees the next ---------------------------
if [[ -n "$M" ]]; then
  scene s5 "$M"
  ZS_FAULTS="copy_fsync=wait:$T/go5" open_invoke
  ask "$REG"
  send "$(tx 2 move "$D" "$PLAN")"
  # The first copy waits before its flush once its temporary file is in D.
  for _ in $(seq 600); do [[ -n "$(ls -A "$D")" ]] && break; sleep 0.05; done
  ask "$(tx 3 review "$D")"
  touch "$T/go5"
  await 2
  close_invoke
  expect 3 . "$(answer_of "Another transfer is running." true)" "second transfer"
  expect 2 '.[0]' '"Files moved."' "the waiting transfer"
fi
scene s5b "$T"
ZS_TEST_SET=transfer_fault_name=IMG_1.CR3 open_invoke
ask "$REG"
ask "$(tx 3 move "$D" "$PLAN")"
ask "$(tx 4 review "$D" "" '[2]')"; msg 4 >"$T/plan5c"
ask "$(tx 5 move "$D" "$T/plan5c" '[2]')"
close_invoke
[[ "$(ok 3 | jq -r .err)" == *"panicked with message transfer fault (test)" ]] || fail "faulted task: $(ok 3)"
expect 5 '.[0]' '"Files moved."' "transfer after a faulted task"
# Another process's transfer holds the lock in the data root.
scene s5c "$T"
coproc HOLD { "$TOOL" lock "$R/photo-move-v1.lock" --hold-stdin; }
read -r -t 30 held <&"${HOLD[0]}"
[[ "$held" == *'"locked":true'* ]] || fail "lock not taken by the other process: $held"
refuse "transfer of another process running" "$(answer_of "Another transfer is running." true)" \
  "$REG" "$(tx 2 move "$D" "$PLAN")"
exec {HOLD[1]}>&-
wait "$HOLD_PID" 2>/dev/null
call "$REG" "$(tx 2 move "$D" "$PLAN")"
expect 2 '.[0]' '"Files moved."' "transfer once the other process ended"

# --- 6. a move cut short at its 3rd rename, refused again, then undone -------------------
fresh
S="$T/s6/S5" D="$T/s6/D"
mkdir -p "$S" "$D"
for i in 1 2 3 4 5; do cp "$T/fx/raw" "$S/IMG_$i.CR3"; printf '%d' "$i" >>"$S/IMG_$i.CR3"; done
REG="$(reg 1 "$S/IMG_1.CR3" "$S/IMG_2.CR3" "$S/IMG_3.CR3" "$S/IMG_4.CR3" "$S/IMG_5.CR3")"
call "$REG" "$(cmd 2 set_rating '{"fileIds":[1,2,3,4,5],"rating":5}')" "$(tx 3 review "$D" "" '[1,2,3,4,5]')"
msg 3 >"$T/plan6"
ZS_FAULTS=move_file_no_replace=EIO@4 call "$REG" "$(tx 2 move "$D" "$T/plan6" '[1,2,3,4,5]')"
expect 2 . "$(answer_of "$S/IMG_3.CR3 · Use Undo Move for recovery. Input/output error" true \
  "$(head -2 "$T/plan6" >"$T/plan6h"; pairs_of "$T/plan6h")")" "move cut short"
[[ "$(rating_of "$D/IMG_1.CR3")|$(rating_of "$D/IMG_2.CR3")|$(rating_of "$S/IMG_3.CR3")" == "5|5|5" ]] ||
  fail "marks after the cut-short move: $(marks 'select path_key, rating from marks')"
[[ -e "$JOURNAL" && ! -e "$COMPLETED" ]] || fail "active journal of the cut-short move"
call "$REG" "$(tx 2 review "$D" "" '[3,4,5]')"
msg 2 >"$T/plan6b"
call "$REG" "$(tx 2 move "$D" "$T/plan6b" '[3,4,5]')" "$(tx 3 reviewUndo "$D" "" '[]')"
expect 2 . "$(answer_of "Previous move incomplete or changed. Review Undo Move first." true)" "move after one cut short"
msg 3 >"$T/undo6"
cmp -s "$T/undo6" "$T/plan6" || fail "reviewUndo is not the active journal"
call "$REG" "$(tx 2 undo "$D" "$T/undo6" '[]')"
expect 2 . "$(answer_of "Move undone." false "$(pairs_of "$T/plan6h" reverse)")" "undo of the cut-short move"
[[ "$(ls "$S" | tr '\n' ' ')" == "IMG_1.CR3 IMG_2.CR3 IMG_3.CR3 IMG_4.CR3 IMG_5.CR3 " && -z "$(ls -A "$D")" ]] ||
  fail "after the undo: S5 $(ls "$S"), D $(ls -A "$D")"
[[ ! -e "$JOURNAL" ]] || fail "active journal kept by the undo"

# --- 7. the next move rotates the completed journal and the receipts aside ---------------
if [[ -n "$M" ]]; then
  scene s7 "$M"
  mkdir -p "$T/s7/S2" "$T/s7/D2"
  cp "$T/fx/raw" "$T/s7/S2/IMG_9.CR3"
  REG="$(reg 1 "$S/IMG_1.CR3" "$S/IMG_2.CR3" "$T/s7/S2/IMG_9.CR3")"
  call "$REG" "$(tx 2 move "$D" "$PLAN")" "$(tx 3 review "$T/s7/D2" "" '[3]')"
  msg 3 >"$T/plan7b"
  cp "$RECEIPTS" "$T/receipts7"
  call "$REG" "$(tx 2 move "$T/s7/D2" "$T/plan7b" '[3]')"
  expect 2 '.[0]' '"Files moved."' "the next move"
  mapfile -t aside < <(cd "$R" && ls photo-move-v1.completed.*.previous 2>/dev/null)
  n1="${aside[0]:-}"; n1="${n1#photo-move-v1.completed.}"; n1="${n1%.previous}"
  n2="${aside[1]:-}"; n2="${n2#photo-move-v1.completed.}"; n2="${n2%.previous}"
  if [[ "${#n2}" -lt "${#n1}" || ("${#n2}" -eq "${#n1}" && "$n2" < "$n1") ]]; then t="$n1"; n1="$n2"; n2="$t"; fi
  [[ "${#aside[@]}" == 2 && "$n1" =~ ^[0-9]+$ && "$n2" =~ ^[0-9]+$ && "$n1" != "$n2" ]] || fail "rotated: ${aside[*]}"
  cmp -s "$R/photo-move-v1.completed.$n1.previous" "$PLAN" || fail "journal not rotated to the smaller N"
  cmp -s "$R/photo-move-v1.completed.$n2.previous" "$T/receipts7" || fail "receipts not rotated to the larger N"
  [[ ! -e "$RECEIPTS" ]] || fail "receipts of a same-volume move"
  cmp -s "$COMPLETED" "$T/plan7b" || fail "completed journal of the next move"
fi

# --- 8. a crash between a cross-volume copy and its receipt -------------------------------
if [[ -n "$M" ]]; then
  for edited in no yes; do
    scene "s8$edited" "$M"
    printf '%s\n' "$REG" "$(tx 2 move "$D" "$PLAN")" | ZS_FAULTS=transfer_copied=exit@1 "$I" >/dev/null 2>&1
    [[ $? == 86 ]] || fail "the crash did not end the process"
    [[ -e "$D/IMG_1.CR3" && ! -s "$RECEIPTS" ]] || fail "crash left: $(ls -A "$D"), receipts $(cat "$RECEIPTS" 2>&1)"
    [[ "$edited" == yes ]] && printf 'x' >>"$D/IMG_1.CR3"
    call "$REG" "$(tx 2 reviewUndo "$D")"
    msg 2 >"$T/undo8"
    before="$(tree_state "$S" "$D")"
    call "$REG" "$(tx 2 undo "$D" "$T/undo8")"
    if [[ "$edited" == no ]]; then
      expect 2 . "$(answer_of "Move undone." false "$(jq -cn --arg f "$S/IMG_1.CR3" --arg t "$D/IMG_1.CR3" '[[$t, $f]]')")" \
        "undo after the crash"
      [[ -z "$(ls -A "$D")" ]] || fail "copy left after the crash undo: $(ls -A "$D")"
      for n in IMG_1.CR3 IMG_1.JPG IMG_1.xmp IMG_2.CR3; do cmp -s "$ORIG/$n" "$S/$n" || fail "source $n"; done
      [[ ! -e "$JOURNAL" ]] || fail "active journal kept by the crash undo"
    else
      expect 2 . "$(answer_of "File changed or destination occupied: $S/IMG_1.CR3" true)" "undo after the crash, copy edited"
      [[ "$(tree_state "$S" "$D")" == "$before" ]] || fail "the refused crash undo changed files"
    fi
  done
fi

# --- 9. copy: no journal, no receipts; the same review again is refused ------------------
scene s9 "$T"
call "$REG" "$(tx 2 copy "$D" "$PLAN")" "$(tx 3 copy "$D" "$PLAN")"
expect 2 . "$(answer_of "Files copied." false)" "copy"
expect 3 . "$(answer_of "Name already in use: $D/IMG_1.CR3" true)" "copy again"
[[ "$(links_labelled Copy)" == 4 ]] || fail "Copy lines: $(links_labelled Copy)"
[[ ! -e "$JOURNAL" && ! -e "$COMPLETED" && ! -e "$RECEIPTS" ]] || fail "a copy wrote journal files"
for n in IMG_1.CR3 IMG_1.JPG IMG_1.xmp IMG_2.CR3; do cmp -s "$S/$n" "$D/$n" || fail "copy of $n"; done

# --- 10. marks follow a move or an undo the process died in, once Undo Move ran --------
# kind|parent|faults of the cut run (a move's first rename puts its journal in
# place). A move cut at the rename that completes its journal has carried the
# marks already; an undo (whose first rename takes the completed journal over
# as the active one) cut after its first step has put one file back.
cuts=("move at its completion|$T/p|move_file_no_replace=exit@6" "undo after one step|$T/p|move_file_no_replace=exit@3")
# An undo cut between a copy and its receipt finishes that step from its copy.
[[ -n "$M" ]] && cuts+=("cross-volume undo after one step|$M|copy_fsync=exit@2"
  "cross-volume undo cut before a receipt|$M|transfer_copied=exit@2")
for c in "${!cuts[@]}"; do
  IFS='|' read -r kind parent faults <<<"${cuts[$c]}"
  scene "s10-$c" "$parent"
  call "$REG" "$(cmd 3 set_rating '{"fileIds":[1,2],"rating":3}')"
  if [[ "$kind" == undo* || "$kind" == cross* ]]; then
    call "$REG" "$(tx 2 move "$D" "$PLAN")" "$(tx 3 reviewUndo "$D")"
    msg 3 >"$PLAN"
    action=undo
  else
    action=move
  fi
  printf '%s\n' "$REG" "$(tx 2 "$action" "$D" "$PLAN")" | ZS_FAULTS="$faults" "$I" >/dev/null 2>&1
  [[ $? == 86 ]] || fail "$kind: the cut did not end the process"
  if [[ "$action" == move ]]; then
    [[ -e "$JOURNAL" && ! -e "$COMPLETED" && -z "$(ls -A "$S")" ]] || fail "$kind: cut elsewhere: S $(ls -A "$S" | tr '\n' ' '), R $(ls -A "$R" | tr '\n' ' ')"
  else
    back=1
    [[ "$kind" == *receipt ]] && back=2  # and the copy without its receipt
    [[ "$(ls "$S" | grep -c .)" == "$back" ]] || fail "$kind: cut elsewhere: S $(ls -A "$S" | tr '\n' ' ')"
  fi
  call "$REG" "$(tx 2 reviewUndo "$D")"
  msg 2 >"$T/undo10"
  call "$REG" "$(tx 2 undo "$D" "$T/undo10")"
  expect 2 '.[0:2]' '["Move undone.",false]' "$kind: Undo Move"
  [[ "$(rating_of "$S/IMG_1.CR3")|$(rating_of "$S/IMG_2.CR3")" == "3|3" ]] ||
    fail "$kind: ratings not back under S: $(marks 'select path_key, rating from marks')"
done

# --- a death while the journal is written leaves no journal, and moves nothing -------------
scene s12 "$T/p"
printf '%s\n' "$REG" "$(tx 2 move "$D" "$PLAN")" | ZS_FAULTS=move_file_no_replace=exit@1 "$I" >/dev/null 2>&1
[[ $? == 86 ]] || fail "journal cut: the cut did not end the process"
[[ ! -e "$JOURNAL" && "$(ls "$S")" == "$(ls "$ORIG")" ]] || fail "journal cut: S $(ls -A "$S" | tr '\n' ' '), R $(ls -A "$R" | tr '\n' ' ')"
call "$REG" "$(tx 2 move "$D" "$PLAN")"
expect 2 '.[0:2]' '["Files moved.",false]' "journal cut: the next move"

# --- 11. the command is built ---------------------------------------------------------------
[[ "$("$I" --list | jq -r 'select(.name == "photo_transfer") | .status')" == built ]] || fail "photo_transfer not built"

((failures == 0)) || exit 1
echo "invoke_transfer: all checks passed"
