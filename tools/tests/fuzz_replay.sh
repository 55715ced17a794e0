#!/usr/bin/env bash
# The replay drivers of the fuzz targets (bench/fuzz) over zs-fixtures camera files,
# JPEG variants, still images and cuts of them: each input runs through the target's
# invariants (under the sanitizers in the asan build).
set -uo pipefail
B="$(cd "$ZS_BIN" && pwd)"
F="$B/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
mkdir "$D/s"
"$F" jpeg --size 320x240 --exif-orientation 6 -o "$D/s/a.jpg" >/dev/null || fail "fixture jpeg"
"$F" jpeg --size 64x48 --progressive --exif-orientation 3 --exif-orientation 0 -o "$D/s/b.jpg" >/dev/null || fail "fixture progressive"
"$F" jpeg --size 64x48 --no-sos -o "$D/s/c.jpg" >/dev/null || fail "fixture no-sos"
for l in dng nef cr2 arw orf rw2 raf cr3; do
  p=(--preview 160x120 --preview 400x300@6); [[ $l == cr3 ]] && p+=(--preview 256x128)
  "$F" raw --layout "$l" --raw-bytes 1024 "${p[@]}" -o "$D/s/seed.$l" >/dev/null || fail "fixture $l"
done
for f in png tiff webp heic; do "$F" image --format "$f" --size 16x12 --orientation 6 -o "$D/s/i.$f" >/dev/null || fail "fixture $f"; done
"$B/zs-tool" embed jpeg "$D/s/a.jpg" -o "$D/s/icc.jpg" --space displayP3 >/dev/null || fail "embed icc"
for f in "$D"/s/*; do
  n=$(stat -c %s "$f")
  for cut in 7 100 $((n / 2)) $((n - 3)); do
    [[ $cut -gt 0 && $cut -lt $n ]] && head -c "$cut" "$f" >"$f.cut$cut"
  done
done
count=$(ls "$D/s" | wc -l)
for t in preview tiff jpeg exif icc; do
  out="$("$B/zs_fuzz_${t}_replay" "$D/s" 2>&1)" || fail "$t replay: $out"
  [[ "$out" == "$count inputs" ]] || fail "$t replay: $out"
done
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "fuzz replay: $count inputs through 5 targets"
