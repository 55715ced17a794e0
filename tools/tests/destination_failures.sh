#!/usr/bin/env bash
# Copy (C), export, card import and paste into a destination that fails: a full
# disk (a small tmpfs) and a folder the user may not write to. Each answer names
# the reason in words and the photos not done, leaves no temporary file in the
# destination, and every file it did write is whole.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
CB="$T/clipboard"
mkdir -p "$CB"
export ZS_TEST_SET="clipboard_dir=$CB"

# leftovers DIR: temporary or partial files the writers may leave.
leftovers() { find "$1" -name '.korvid*' -o -name '*.partial' | sort | tr '\n' ' '; }
# whole SRC-DIR DEST-DIR: every file in DEST equals its source byte for byte.
whole() {
  local f
  for f in "$2"/*; do
    [[ -f "$f" ]] || continue
    cmp -s "$f" "$1/$(basename "$f")" || fail "$f is not a whole copy of its source"
  done
}
decodes() {
  local f
  for f in "$1"/*; do
    [[ -f "$f" ]] || continue
    djpeg "$f" >/dev/null 2>&1 || fail "$f does not decode"
  done
}
empty() { find "$1" -mindepth 1 -delete 2>/dev/null; }
put_copy() {
  "$ZS_BIN/zs-tool" dropfiles "$@" | jq -r .hex | perl -ne 'chomp; print pack("H*", $_)' >"$CB/CF_HDROP.bin"
  printf '\001\000\000\000' >"$CB/Preferred DropEffect.bin"
}
export_req() { # id dest paths-json
  jq -cn --argjson id "$1" --arg out "$2" --argjson p "$3" '{id: $id, cmd: "run_export_batch_cmd", args: {request: {
    photoPaths: $p, destination: {custom: {path: $out}}, format: "jpg", quality: 95, webpLossless: false,
    tiffCompression: "none", colorSpace: "srgb", resizeMode: "original", targetWidth: 0, targetHeight: 0,
    allowEnlarging: false, rawSource: "embeddedJpeg", copyExifGps: false, useSequence: false, sequencePrefix: "",
    sequenceStart: 1, automaticDigits: true, extraLeadingZero: false}}}'
}

# Five photos of about 700 KB each: two fit on the small disk, three do not.
S="$T/shoot"
mkdir -p "$S"
"$FX" jpeg --size 1600x1200 --quality 98 -o "$S/IMG_1.jpg" >/dev/null || fail "fixture"
for i in 2 3 4 5; do "$FX" jpeg --size 1600x1200 --quality 98 --seed "$i" -o "$S/IMG_$i.jpg" >/dev/null; done
FIVE="$(jq -cn --arg s "$S" '[range(1; 6)] | map("\($s)/IMG_\(.).jpg")')"
REG="$(jq -cn --argjson p "$FIVE" '{id: 1, register: $p}')"
copy_c() { cmd "$1" copy_originals_c "$(jq -cn --arg d "$2" '{fileIds: [1, 2, 3, 4, 5], destDir: $d}')"; }

# check_destination KIND DEST REASON: all four writers into the folder DEST, each
# failing for REASON on some or all photos; DEST is emptied after each.
check_destination() {
  local kind="$1" dest="$2" reason="$3" got n
  # Copy C: a result per photo; the failed ones say why.
  call "$REG" "$(copy_c 2 "$dest")"
  got="$(ok 2)"
  n="$(jq '[.[] | select(.status == "error")] | length' <<<"$got")"
  ((n > 0)) || fail "$kind copy: no failure reported: $got"
  jq -en --arg r "$reason" 'input | all(.[] | select(.status == "error"); .error == $r)' <<<"$got" >/dev/null ||
    fail "$kind copy: reasons $got"
  [[ -z "$(leftovers "$dest")" ]] || fail "$kind copy left $(leftovers "$dest")"
  whole "$S" "$dest"
  empty "$dest"

  # Export: the failed photos listed with the reason in words, no temporary file.
  call "$(export_req 3 "$dest" "$FIVE")"
  got="$(ok 3)"
  n="$(jq .failedCount <<<"$got")"
  ((n > 0)) || fail "$kind export: no failure: $got"
  jq -en --arg r "$reason" --argjson p "$FIVE" \
    'input | .errors | length > 0 and all(.[]; . as $e | any($p[]; $e == (. + ": I/O error: " + $r)))' <<<"$got" >/dev/null ||
    fail "$kind export: errors $got"
  [[ "$got" != *"os error"* ]] || fail "$kind export: a code in the answer: $got"
  [[ -z "$(leftovers "$dest")" ]] || fail "$kind export left $(leftovers "$dest")"
  decodes "$dest"
  empty "$dest"

  # Card import: stops at the failed file, naming it (or the folder it could not make)
  # and the reason.
  call "$(cmd 4 import_card "$(jq -cn --arg s "$S" --arg d "$dest" '{source: $s, destination: $d, organized: false}')")"
  got="$(ok 4)"
  [[ "$got" == *'"err":'* && "$got" == *"$reason"* && ("$got" == *"$S/IMG_"* || "$got" == *"$dest/Originals"*) ]] ||
    fail "$kind import: $got"
  [[ -z "$(leftovers "$dest")" ]] || fail "$kind import left $(leftovers "$dest")"
  whole "$S" "$dest"
  empty "$dest"

  # Paste: each failed item carries the reason; the answer counts them.
  put_copy $(jq -r '.[]' <<<"$FIVE")
  call "$(cmd 5 clipboard_paste "$(jq -cn --arg d "$dest" '{destDir: $d, forceMove: false}')")"
  got="$(ok 5)"
  if [[ "$got" == *'"err":'* ]]; then
    [[ "$got" == *"$reason"* ]] || fail "$kind paste: $got"
  else
    n="$(jq .failed <<<"$got")"
    ((n > 0)) || fail "$kind paste: no failure: $got"
    jq -en --arg r "$reason" 'input | [.items[] | select(.error != null) | .error | contains($r)] | all' <<<"$got" >/dev/null ||
      fail "$kind paste: items $got"
  fi
  [[ -z "$(leftovers "$dest")" ]] || fail "$kind paste left $(leftovers "$dest")"
  whole "$S" "$dest"
  empty "$dest"
}

# --- a full disk --------------------------------------------------------------------
FULL="$T/full"
mkdir -p "$FULL"
if mount -t tmpfs -o size=1600k tmpfs "$FULL" 2>/dev/null; then
  trap 'umount "$FULL" 2>/dev/null; rm -rf "$T"' EXIT
  check_destination "full disk" "$FULL" "No space left on device"
  umount "$FULL"
else
  echo "destination_failures: skipping the full-disk checks: a tmpfs cannot be mounted here"
fi

# --- a folder the user may not write to ----------------------------------------------
# Root passes every permission check, so the calls run as an unprivileged user.
LOCKED="$T/locked"
mkdir -p "$LOCKED"
if [[ $(id -u) == 0 ]]; then
  if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    chmod -R a+rX "$T" && chown -R 65534:65534 "$T" && chown root:root "$LOCKED" && chmod 755 "$LOCKED"
    I_AS_ROOT="$I"
    I="$T/zs-invoke-as-user"
    printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "%s" "$@"\n' "$I_AS_ROOT" >"$I"
    chmod 755 "$I"
    check_destination "locked folder" "$LOCKED" "Permission denied"
    I="$I_AS_ROOT"
  else
    echo "destination_failures: skipping the locked-folder checks: cannot run as another user"
  fi
else
  chmod 555 "$LOCKED"
  check_destination "locked folder" "$LOCKED" "Permission denied"
  chmod 755 "$LOCKED"
fi

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo ok
