#!/usr/bin/env bash
# The answers of zs-tool thumb, original, details, meta, preview and features over
# every zs-fixtures camera layout, the orientation set and the still-image formats,
# as SHA-256 digests compared with tools/tests/golden/output-manifest.txt: changes to
# how photos are read must leave every answer byte for byte as it was.
#   output_manifest.sh            compare
#   output_manifest.sh --write    record the golden manifest from this build
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
F="$(cd "$ZS_BIN" && pwd)/zs-fixtures"
GOLDEN="$(dirname "$0")/golden/output-manifest.txt"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
mkdir "$D/in" "$D/out"
export HOME="$D/home" XDG_CACHE_HOME="$D/cache" XDG_DATA_HOME="$D/data" XDG_CONFIG_HOME="$D/config"

fx() { "$F" "$@" >/dev/null || fail "zs-fixtures $*"; }
for layout in dng nef cr2 arw orf rw2 raf cr3; do
  for order in II MM; do
    fx raw --layout "$layout" --byte-order "$order" -o "$D/in/$layout-$order.$layout"
  done
done
fx raw --layout nef --preview 160x120 --preview 1616x1080@3 --preview 640x424 --orientation 6 -o "$D/in/three.nef"
fx raw --layout dng --preview 1024x683 --preview 640x427 --orientation 8 -o "$D/in/two.dng"
fx raw --layout dng --sensor rggb --size 64x48 -o "$D/in/sensor.dng"
for o in 1 2 3 4 5 6 7 8; do
  fx jpeg --size 320x240 --exif-orientation "$o" -o "$D/in/o$o.jpg"
  fx raw --layout nef --preview 640x427 --orientation "$o" -o "$D/in/o$o.nef"
  fx image --format tiff --size 48x32 --orientation "$o" -o "$D/in/o$o.tiff"
done
fx jpeg --size 1200x800 --progressive -o "$D/in/progressive.jpg"
fx jpeg --size 64x48 -o "$D/in/plain.jpg"
for f in png tiff webp heic jxl; do fx image --format "$f" --size 96x64 -o "$D/in/plain.$f"; done
"$T" decode "$D/in/plain.jpg" -o "$D/plain.pnm" >/dev/null || fail "decode plain.jpg"
JxrEncApp -i "$D/plain.pnm" -o "$D/in/plain.jxr" -q 1 >/dev/null 2>&1 || fail "JxrEncApp"
head -c 1000 "$D/in/o6.jpg" >"$D/in/cut.jpg"
head -c 4096 /dev/zero >"$D/in/zeros.bin"
touch -d @1700000000 "$D"/in/*

# digest OUT NAME CMD...: the answer's text (the folder written as "@"), its exit code
# and the output file OUT it wrote.
digest() {
  local out="$1" name="$2"
  shift 2
  rm -f "$out"
  local text rc
  text="$("$@" 2>&1)"; rc=$?
  text="${text//$D/@}"
  { printf '%s\n%s\n' "$rc" "$text"; [[ -f "$out" ]] && cat "$out"; } | sha256sum | cut -d' ' -f1 | sed "s|^|$name |"
}
# answers FILE: every command's digest for one photo, into $D/m/NAME.
answers() {
  local f="$1" b o
  b="$(basename "$f")"
  o="$D/out/$b"
  {
    digest "$o" "$b thumb" "$T" thumb "$f" -o "$o"
    digest "$o" "$b original" "$T" original "$f" -o "$o"
    digest "$o" "$b details" "$T" details "$f"
    digest "$o" "$b meta" "$T" meta "$f"
    digest "$o" "$b preview-thumb" "$T" preview --mode thumb "$f" -o "$o"
    digest "$o" "$b preview-full" "$T" preview --mode full "$f" -o "$o"
    digest "$o" "$b features" "$T" features "$f"
  } >"$D/m/$b"
}
mkdir "$D/m"
for f in "$D"/in/*; do
  while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  answers "$f" &
done
wait
{
  for f in "$D"/in/*; do cat "$D/m/$(basename "$f")"; done
  digest "$D/out/x" "sensor.dng details-full-raw" "$T" details "$D/in/sensor.dng" --full-raw
} >"$D/manifest.txt"

if [[ "${1:-}" == --write ]]; then
  cp "$D/manifest.txt" "$GOLDEN"
  echo "wrote $(wc -l <"$GOLDEN") digests to $GOLDEN"
  exit 0
fi
if ! diff -u "$GOLDEN" "$D/manifest.txt" >"$D/diff"; then
  fail "answers differ from the recorded manifest:"
  grep '^[-+][^-+]' "$D/diff" >&2
fi
[[ "$(wc -l <"$D/manifest.txt")" -gt 300 ]] || fail "manifest has only $(wc -l <"$D/manifest.txt") lines"
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "output manifest: $(wc -l <"$D/manifest.txt") answers as recorded"
