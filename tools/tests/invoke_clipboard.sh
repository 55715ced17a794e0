#!/usr/bin/env bash
# Clipboard file lists through zs-invoke with the folder clipboard
# (ZS_TEST_SET clipboard_dir): the copied or cut list's bytes, and pastes that
# copy or move, never replace, and carry marks and copy records.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"

R="$QUILLMAR_GALLERY_WORK_ROOT"
CB="$T/clipboard"
mkdir -p "$CB"
export ZS_TEST_SET="clipboard_dir=$CB"
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
rating_of() { sqlite3 "$R/marks.sqlite" "select rating from marks where path_key = '$1'"; }
# put EFFECT PATHS...: the clipboard holds the list, with the effect copy, move, 3, short or none.
put() {
  local effect="$1"; shift
  "$ZS_BIN/zs-tool" dropfiles "$@" | jq -r .hex | perl -ne 'chomp; print pack("H*", $_)' >"$CB/CF_HDROP.bin"
  rm -f "$CB/Preferred DropEffect.bin"
  case "$effect" in
    copy) printf '\001\000\000\000' >"$CB/Preferred DropEffect.bin" ;;
    move) printf '\002\000\000\000' >"$CB/Preferred DropEffect.bin" ;;
    3) printf '\003\000\000\000' >"$CB/Preferred DropEffect.bin" ;;
    short) printf '\002\000\000' >"$CB/Preferred DropEffect.bin" ;;
  esac
}
paste() { cmd "$1" clipboard_paste "$(jq -cn --arg d "$2" --argjson f "${3:-false}" '{destDir: $d, forceMove: $f}')"; }
item() { jq -cn --arg s "$1" --arg t "$2" --argjson m "$3" \
  '{source: $s, target: (if $t == "" then null else $t end), moved: $m, error: null}'; }
ZERO='{"succeeded":0,"failed":0,"wasMove":false,"newPaths":[],"items":[]}'

# --- 1. the cut list's bytes, a copy's effect, unknown ids --------------------------------
A="$T/a.jpg" B="$T/b.jpg"
printf 'aaaa' >"$A"; printf 'bbbb' >"$B"
call "$(reg 1 "$A" "$B")" "$(cmd 2 clipboard_copy_cut '{"fileIds":[1,2],"isCut":true}')"
expect 2 . 2 "cut of two"
want_len=$(( 20 + 2 * (${#A} + 1 + ${#B} + 1 + 1) ))
[[ "$(stat -c %s "$CB/CF_HDROP.bin")" == "$want_len" ]] || fail "CF_HDROP.bin size $(stat -c %s "$CB/CF_HDROP.bin"), want $want_len"
[[ "$(hex "$CB/CF_HDROP.bin")" == 1400000000000000000000000000000001000000* ]] || fail "header $(hex "$CB/CF_HDROP.bin")"
[[ "$(hex "$CB/CF_HDROP.bin")" == "$("$ZS_BIN/zs-tool" dropfiles "$A" "$B" | jq -r .hex)" ]] || fail "not the dropfiles block"
[[ "$(hex "$CB/Preferred DropEffect.bin")" == 02000000 ]] || fail "cut effect $(hex "$CB/Preferred DropEffect.bin")"
call "$(reg 1 "$A")" "$(cmd 2 clipboard_copy_cut '{"fileIds":[1],"isCut":false}')" \
  "$(cmd 3 clipboard_copy_cut '{"fileIds":[77,78],"isCut":true}')"
expect 2 . 1 "copy of one"
expect 3 . 0 "only unknown ids"
[[ "$(hex "$CB/Preferred DropEffect.bin")" == 01000000 ]] || fail "copy effect $(hex "$CB/Preferred DropEffect.bin")"
[[ "$(hex "$CB/CF_HDROP.bin")" == "$("$ZS_BIN/zs-tool" dropfiles "$A" | jq -r .hex)" ]] || fail "unknown ids changed the list"
[[ "$(cat "$A")$(cat "$B")" == aaaabbbb ]] || fail "files touched"

# --- 3. into its own folder: a copy gets _2, a cut does nothing ---------------------------
put copy "$A"
call "$(paste 1 "$T")"
expect 1 . "$(jq -cn --arg t "$T/a_2.jpg" --argjson i "$(item "$A" "$T/a_2.jpg" false)" \
  '{succeeded: 1, failed: 0, wasMove: false, newPaths: [$t], items: [$i]}')" "copy into its own folder"
cmp -s "$A" "$T/a_2.jpg" || fail "a_2.jpg bytes"
rm -f "$T/a_2.jpg"
put move "$A"
call "$(paste 1 "$T")"
expect 1 . '{"succeeded":0,"failed":0,"wasMove":true,"newPaths":[],"items":[]}' "cut into its own folder"
[[ -e "$A" && -e "$CB/CF_HDROP.bin" ]] || fail "a cut into its own folder changed something"

# --- 4. a cut moves marks and copy records; forceMove keeps a copied list -----------------
G="$T/G" C="$T/C"
mkdir -p "$G"
call "$(reg 1 "$A" "$B")" "$(cmd 2 set_rating '{"fileIds":[1,2],"rating":4}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$C" '{fileIds: [1], destDir: $d}')")" \
  "$(cmd 4 clipboard_copy_cut '{"fileIds":[1,2],"isCut":true}')" "$(paste 5 "$G")"
expect 5 . "$(jq -cn --arg a "$G/a.jpg" --arg b "$G/b.jpg" \
  --argjson i "[$(item "$A" "$G/a.jpg" true),$(item "$B" "$G/b.jpg" true)]" \
  '{succeeded: 2, failed: 0, wasMove: true, newPaths: [$a, $b], items: $i}')" "cut into G"
[[ ! -e "$A" && ! -e "$B" && "$(cat "$G/a.jpg")" == aaaa ]] || fail "files not moved"
[[ ! -e "$CB/CF_HDROP.bin" ]] || fail "the cut list stayed on the clipboard"
[[ "$(rating_of "$G/a.jpg")$(rating_of "$G/b.jpg")" == 44 && -z "$(rating_of "$A")" ]] ||
  fail "marks: G $(rating_of "$G/a.jpg")$(rating_of "$G/b.jpg"), old '$(rating_of "$A")'"
[[ "$(jq -c --arg d "$C" '[.records[] | select(.destDir == $d) | .sourcePath]' "$R/copy-history.json")" == \
  "$(jq -cn --arg s "$G/a.jpg" '[$s]')" ]] || fail "copy record: $(jq -c .records "$R/copy-history.json")"
# forceMove on a copied list: moved, and the list stays.
put copy "$G/a.jpg"
H="$T/H"; mkdir -p "$H"
call "$(paste 1 "$H" true)"
expect 1 '[.wasMove, .items[0].moved, .newPaths]' "$(jq -cn --arg p "$H/a.jpg" '[true, true, [$p]]')" "forceMove"
[[ -e "$H/a.jpg" && ! -e "$G/a.jpg" && -e "$CB/CF_HDROP.bin" ]] || fail "forceMove: list or file"
# A cut with one failed item leaves the list.
put move "$H/a.jpg" "$T/missing.jpg"
call "$(paste 1 "$G")"
expect 1 '[.succeeded, .failed]' '[1,1]' "cut with a failure"
[[ -e "$G/a.jpg" && -e "$CB/CF_HDROP.bin" ]] || fail "cut with a failure: list or file"

# --- 5. folders, links and FIFOs fail their items; the photo still goes -------------------
S="$T/S" P="$T/P"
mkdir -p "$S/dir" "$P"
printf 'pppp' >"$S/photo.jpg"
ln -s "$S/photo.jpg" "$S/link.jpg"
mkfifo "$S/fifo.jpg"
put copy "$S/dir" "$S/link.jpg" "$S/fifo.jpg" "$S/photo.jpg"
call "$(paste 1 "$P")"
NR="Only regular files can be pasted (symlinks are skipped)."
expect 1 '[.succeeded, .failed, [.items[] | .error], .items[3].target]' \
  "$(jq -cn --arg e "$NR" --arg t "$P/photo.jpg" '[1, 3, [$e, $e, $e, null], $t]')" "irregular files"
[[ "$(ls "$P")" == photo.jpg ]] || fail "pasted: $(ls "$P")"

# --- 6. a cut from another device: copied, then the original removed ----------------------
if [[ -d /dev/shm && "$(stat -c %d /dev/shm)" != "$(stat -c %d "$T")" ]]; then
  X="$(mktemp -d /dev/shm/zs-clip-XXXXXX)"
  trap 'rm -rf "$T" "$X"' EXIT
  printf 'xxxx' >"$X/x.jpg"
  Q="$T/Q"; mkdir -p "$Q"
  call "$(reg 1 "$X/x.jpg")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":3}')" \
    "$(cmd 3 clipboard_copy_cut '{"fileIds":[1],"isCut":true}')" "$(paste 4 "$Q")"
  expect 4 . "$(jq -cn --arg t "$Q/x.jpg" --argjson i "$(item "$X/x.jpg" "$Q/x.jpg" true)" \
    '{succeeded: 1, failed: 0, wasMove: true, newPaths: [$t], items: [$i]}')" "cross-device cut"
  [[ ! -e "$X/x.jpg" && "$(cat "$Q/x.jpg")" == xxxx && "$(rating_of "$Q/x.jpg")" == 3 ]] || fail "cross-device move"
  printf 'yyyy' >"$X/y.jpg"
  call "$(reg 1 "$X/y.jpg")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":2}')" \
    "$(cmd 3 clipboard_copy_cut '{"fileIds":[1],"isCut":true}')"
  ZS_FAULTS=remove_file=EIO call "$(paste 1 "$Q")"
  expect 1 . "$(jq -cn --arg s "$X/y.jpg" --arg t "$Q/y.jpg" \
    '{succeeded: 1, failed: 0, wasMove: true, newPaths: [$t],
      items: [{source: $s, target: $t, moved: false,
               error: "Copied, but could not remove original: Input/output error"}]}')" "remove fails"
  [[ -e "$X/y.jpg" && -e "$Q/y.jpg" && "$(rating_of "$X/y.jpg")" == 2 && -z "$(rating_of "$Q/y.jpg")" ]] ||
    fail "after a failed remove: source, copy or mark"
  # Nothing moved for good: the cut list stays.
  [[ -e "$CB/CF_HDROP.bin" ]] || fail "list emptied after a failed remove"
else
  echo "invoke_clipboard: /dev/shm is on the test folder's device; cross-device paste skipped" >&2
fi

# --- 7. edge cases -----------------------------------------------------------------------------
rm -f "$CB/CF_HDROP.bin" "$CB/Preferred DropEffect.bin"
call "$(paste 1 "$T/nowhere" true)"
expect 1 . "$ZERO" "empty clipboard"
put copy "$G/a.jpg"
call "$(paste 1 "$G/a.jpg")" "$(paste 2 "$T/nowhere")"
expect 1 . '{"err":"Paste destination is not an existing folder."}' "file as destination"
expect 2 . '{"err":"Paste destination is not an existing folder."}' "missing destination"
# G holds a.jpg and a_2.jpg: the move lands at a_3.jpg.
K="$T/K"; mkdir -p "$K"; printf 'kkkk' >"$K/a.jpg"
printf 'a2' >"$G/a_2.jpg"
put move "$K/a.jpg"
call "$(paste 1 "$G")"
expect 1 '.newPaths' "$(jq -cn --arg p "$G/a_3.jpg" '[$p]')" "third name"
[[ "$(cat "$G/a_3.jpg")|$(cat "$G/a.jpg")|$(cat "$G/a_2.jpg")" == "kkkk|aaaa|a2" ]] || fail "names replaced"
# Reader edge cases: effect 3 moves, a short effect copies, no effect copies.
for e in 3 short none; do
  printf 'eeee' >"$K/e.jpg"; rm -f "$T/E/e.jpg"; mkdir -p "$T/E"
  put "$e" "$K/e.jpg"
  call "$(paste 1 "$T/E")"
  want=false; [[ $e == 3 ]] && want=true
  expect 1 '.wasMove' "$want" "effect $e"
done
# A held clipboard lock: the write fails and a paste finds nothing.
put copy "$G/a.jpg"
mkfifo "$T/hold"
"$ZS_BIN/zs-tool" lock "$CB/clipboard.lock" --hold-stdin <"$T/hold" >"$T/lock.out" &
LOCK=$!
exec {HOLD}>"$T/hold"
for _ in $(seq 100); do grep -q locked "$T/lock.out" 2>/dev/null && break; sleep 0.05; done
call "$(reg 1 "$G/a.jpg")" "$(cmd 2 clipboard_copy_cut '{"fileIds":[1],"isCut":true}')" "$(paste 3 "$H")"
exec {HOLD}>&-
wait "$LOCK"
expect 2 'has("err")' true "write under a held lock"
expect 3 . "$ZERO" "paste under a held lock"
[[ "$(hex "$CB/Preferred DropEffect.bin")" == 01000000 ]] || fail "a held lock let the write through"

# --- no clipboard at all without clipboard_dir -------------------------------------------------
ZS_TEST_SET= call "$(reg 1 "$G/a.jpg")" "$(cmd 2 clipboard_copy_cut '{"fileIds":[1],"isCut":true}')" "$(paste 3 "$H")"
expect 2 . '{"err":"SetClipboardData(CF_HDROP) failed"}' "no clipboard: write"
expect 3 . "$ZERO" "no clipboard: paste"

[[ $failures == 0 ]] || { echo "invoke_clipboard: $failures failures" >&2; exit 1; }
echo "invoke_clipboard: ok"
