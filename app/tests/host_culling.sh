#!/usr/bin/env bash
# The culling loop in the program's own window under Xvfb and openbox: marks and
# arrows typed by xdotool as real X keys while every frame is slow and the visible
# list is replaced, checked in the marks store; and the copy-failure pill and the
# cancelled export's dock as WebKit paints them. Fails when the display cannot start.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb_session.bash"
# One part per run: "keys" or "files" (ctest runs them side by side).
PART="${1:-}"
if [[ "${2:-}" != --inner ]]; then
  [[ "$PART" == keys || "$PART" == files ]] || { echo "usage: $0 keys|files" >&2; exit 2; }
  xvfb_outer_setup xdotool cjpeg jq sqlite3
  xvfb_run_inner "$0" "$PART"
  rc=$?
  [[ $rc -eq 0 ]] && echo "host-culling $PART: all passed"
  exit $rc
fi

xvfb_inner_setup
trap 'kill $OB 2>/dev/null' EXIT
HERE="$(cd "$(dirname "$0")" && pwd)"

# fresh NAME: a scenario's own HOME, XDG folders and work root, welcome done.
fresh() {
  S="$T/$1"; rm -rf "$S"; mkdir -p "$S"/{home,data,cfg,cache,run,root,w,photos}; chmod 700 "$S/run"
  export HOME="$S/home" XDG_DATA_HOME="$S/data" XDG_CONFIG_HOME="$S/cfg" XDG_CACHE_HOME="$S/cache" \
    XDG_RUNTIME_DIR="$S/run" QUILLMAR_GALLERY_WORK_ROOT="$S/root"
  PHOTOS="$S/photos"
}
# jpegs N: DSC_0001.jpg … in $PHOTOS, small noisy JPEGs.
jpegs() {
  local i
  for i in $(seq "$1"); do
    { printf 'P6\n96 64\n255\n'; head -c $((96 * 64 * 3)) /dev/urandom; } | cjpeg >"$PHOTOS/$(printf 'DSC_%04d.jpg' "$i")"
  done
}
# run SETTINGS TESTSET [FAULTS]: zelnor-select on $PHOTOS, output in $S/out.
run() {
  echo "$1" >"$S/root/settings.json"
  (cd "$S/w" && [[ -n "${3:-}" ]] && export ZS_FAULTS="$3"; ZS_TEST_SET="$2" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
  PID=$!
}
stop() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
# wait_for TEXT [SECONDS]: until a line holds it (120 s by default, so a hang fails).
wait_for() {
  local i
  for i in $(seq $((${2:-120} * 10))); do
    grep -qF -- "$1" "$S/out" && return 0
    kill -0 "$PID" 2>/dev/null || { fail "the program ended waiting for '$1': $(tail -5 "$S/out")"; return 1; }
    sleep 0.1
  done
  fail "never saw '$1' in $S/out"; return 1
}
main_window() { xdotool search --onlyvisible --pid "$PID" 2>/dev/null | head -1; }

# ---- a fast hand ------------------------------------------------------------------------
# 1 → 2 → 3 → 4 → 5 → p → typed 10, 30 and 80 ms apart, each row from its own photo,
# while every decode takes 1.5 s (each step waits for its frame) and the list is sorted
# again every 50 ms. Every mark lands on the photo its arrows went to; no key is lost.
if [[ "$PART" == keys ]]; then
fresh keys
N=25
ROWS=(1 9 17)
DELAYS=(10 30 80)
jpegs $N
{ echo "const PAGE_ROWS = [$(IFS=,; echo "${ROWS[*]}")]; const PAGE_COUNT = $N;"
  cat "$HERE/../../ui/test/paint/probe.js" "$HERE/host_culling/keys.js"; } >"$S/keys.js"
run '{"welcomeCompleted":true,"thumbnailSize":100}' "page_script=$S/keys.js,decode_delay_ms=1500"
if wait_for "PAGE-KEYS focus " 180; then
  W="$(main_window)"
  read -r fx fy <<<"$(grep -m1 -oE 'PAGE-KEYS focus [0-9]+,[0-9]+' "$S/out" | sed -E 's/.* ([0-9]+),([0-9]+)/\1 \2/')"
  xdotool windowactivate --sync "$W" mousemove --window "$W" "$fx" "$fy" click 1
  for row in "${!ROWS[@]}"; do
    wait_for "PAGE-KEYS ready $row" || break
    xdotool key --delay "${DELAYS[$row]}" 1 Right 2 Right 3 Right 4 Right 5 Right p Right
    wait_for "PAGE-KEYS row $row " || break
  done
  wait_for "PAGE-KEYS done"
  grep -F 'PAGE-KEYS error' "$S/out" >&2 && fail "the page script failed"
  # The marks as stored, once every row's six are in (60 s at most).
  want=""
  for row in "${!ROWS[@]}"; do
    s=${ROWS[$row]}
    line="$(grep -oE "PAGE-KEYS row $row .*" "$S/out")"
    # Grid index i shows DSC_(i+1): the marks go on the first photo and the five after
    # it, and the viewer ends on the sixth after it.
    [[ "$line" == "PAGE-KEYS row $row keys=12 shown=$(printf 'DSC_%04d.jpg' $((s + 7)))" ]] ||
      fail "${DELAYS[$row]} ms: $line"
    for k in 1 2 3 4 5; do want+="$(printf 'DSC_%04d.jpg' $((s + k)))|$k|0"$'\n'; done
    want+="$(printf 'DSC_%04d.jpg' $((s + 6)))|0|1"$'\n'
  done
  marks() {
    sqlite3 -separator '|' "$S/root/marks.sqlite" "select path_key, rating, picked from marks where rating > 0 or picked" 2>/dev/null |
      sed 's|.*/||' | sort
  }
  for _ in $(seq 600); do [[ "$(marks | wc -l)" -ge 18 ]] && break; sleep 0.1; done
  got="$(marks)"
  [[ "$got"$'\n' == "$want" ]] || fail "marks in the store:"$'\n'"$(diff <(echo -n "$want") <(echo "$got"))"
fi
stop
fi

# ---- the file work, painted -------------------------------------------------------------
# C on five photos of about 700–900 KB into a 1.6 MB disk: one or two are copied, the pill shows
# the failure with the reason, the folder and the photos left out. Where no tmpfs can
# be mounted, every copy fails through the copy's fault point instead. Then an export
# (one thread, each photo 1.5 s) cancelled after its first photo.
if [[ "$PART" == files ]]; then
fresh files
for i in 1 2 3 4 5; do
  "$ZS_BIN/zs-fixtures" jpeg --size 1600x1200 --quality 98 --seed "$i" -o "$PHOTOS/IMG_$i.jpg" >/dev/null || fail "fixture"
done
FULL="$S/full"
mkdir -p "$FULL"
faults=""
if mount -t tmpfs -o size=1600k tmpfs "$FULL" 2>/dev/null; then
  trap 'kill $OB 2>/dev/null; umount "$FULL" 2>/dev/null' EXIT
  copy_text="^Copied [1-4] of 5\\. No space left on device — not copied to full: IMG_[2-5]\\.jpg"
else
  echo "host-culling: no tmpfs can be mounted here; the full disk is the copy's fault point"
  faults="copy_file_range=EXDEV,write=ENOSPC"
  copy_text="^No space left on device — not copied to full: IMG_1\\.jpg, IMG_2\\.jpg, IMG_3\\.jpg and 2 more$"
fi
{
  jq -rn --arg t "$copy_text" --arg e "$PHOTOS/Export" '"const PAGE_COUNT = 5; const PAGE_COPY_TEXT = \($t | tojson); const PAGE_EXPORT = \($e | tojson);"'
  cat "$HERE/../../ui/test/paint/probe.js" "$HERE/host_culling/files.js"
} >"$S/files.js"
mkdir -p "$S/snap"
settings="$(jq -cn --arg p "$PHOTOS" --arg d "$FULL" '{welcomeCompleted: true, copyDestinationsByFolder: {($p): $d}}')"
run "$settings" "page_script=$S/files.js,snapshot_dir=$S/snap,export_delay_ms=1500,logical_cpus=1" "$faults"
if wait_for "PAINT focus " 180; then
  W="$(main_window)"
  read -r fx fy <<<"$(grep -m1 -oE 'PAINT focus [0-9]+,[0-9]+' "$S/out" | sed -E 's/.* ([0-9]+),([0-9]+)/\1 \2/')"
  xdotool windowactivate --sync "$W" mousemove --window "$W" "$fx" "$fy" click 1
  xdotool key ctrl+a c
  wait_for "PAINT done"
  grep -F "PAINT error" "$S/out" >&2 && fail "the page script failed"
  for check in copy export; do
    line="$(grep -oE "PAINT $check (ok|FAIL.*)" "$S/out")"
    [[ "$line" == "PAINT $check ok" ]] || fail "painted $check: ${line:-missing}"
  done
  # What the copy left on the full disk: whole copies only, no partial file.
  for f in "$FULL"/*; do
    [[ -f "$f" ]] && { cmp -s "$f" "$PHOTOS/$(basename "$f")" || fail "$f is not a whole copy"; }
  done
  [[ -z "$(find "$FULL" -name '.*' -o -name '*.partial')" ]] || fail "the copy left $(ls -A "$FULL")"
  keep="$ZS_BIN/../host-culling"
  mkdir -p "$keep" && cp "$S"/snap/*.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
fi
stop
umount "$FULL" 2>/dev/null
fi

exit $((failures > 0))
