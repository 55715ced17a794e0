#!/usr/bin/env bash
# The replay drivers of the fuzz targets (bench/fuzz) over zs-fixtures camera files,
# JPEG variants, still images of every format, the journal, clipboard and gallery texts, and
# cuts of them: each input runs through the target's invariants (under the
# sanitizers in the asan build).
set -uo pipefail
B="$(cd "$ZS_BIN" && pwd)"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
mkdir "$D/s"
"$(dirname "${BASH_SOURCE[0]}")/../../bench/fuzz/seeds" "$D/s" "$B" || fail "seeds"
for f in "$D"/s/*; do
  n=$(stat -c %s "$f")
  for cut in 7 100 $((n / 2)) $((n - 3)); do
    [[ $cut -gt 0 && $cut -lt $n ]] && head -c "$cut" "$f" >"$f.cut$cut"
  done
done
count=$(ls "$D/s" | wc -l)
for t in preview tiff jpeg exif icc codec wic helper journal embedded clipboard registry lightroom share gallery_url gallery_http gallery_callback gallery_account gallery_answers gallery_replies gallery_drafts portal_navigation zip_names credits bmff chunks thumbnail heif jxl libtiff; do
  # The decoding libraries write their own notes to stderr: only a failure shows them.
  out="$("$B/zs_fuzz_${t}_replay" "$D/s" 2>"$D/err")" || fail "$t replay: $out $(tail -5 "$D/err")"
  [[ "$out" == "$count inputs" ]] || fail "$t replay: $out"
done
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "fuzz replay: $count inputs through 28 targets"
