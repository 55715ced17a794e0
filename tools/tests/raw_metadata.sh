#!/usr/bin/env bash
# Camera, model and capture time of every RAW layout zs-fixtures writes, in both byte
# orders, through the full reader and the quick date, against exiftool's reading.
set -uo pipefail
T="$ZS_BIN/zs-tool"
F="$ZS_BIN/zs-fixtures"
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# exiftool's date "YYYY:MM:DD hh:mm:ss" as the reader's capture_ms (no zone applied).
exif_ms() {
  [[ -z "$1" || "$1" == null ]] && { echo null; return; }
  echo $(( $(date -u -d "$(sed -E 's/^([0-9]{4}):([0-9]{2}):([0-9]{2})/\1-\2-\3/' <<<"$1")" +%s) * 1000 ))
}

n=0
for layout in dng nef cr2 cr3 arw orf rw2 raf; do
  for order in II MM; do
    f="$W/$layout-$order.$layout"
    n=$((n + 1))
    "$F" raw --layout "$layout" --byte-order "$order" --make "OM Digital Solutions" --model "OM-$n" \
      --recipe "{\"date_time\":\"2023:01:02 03:04:05\",\"date_time_original\":\"2024:05:06 07:08:$(printf %02d $n)\"}" \
      -o "$f" >/dev/null || { fail "zs-fixtures $layout $order"; continue; }
    ex="$(exiftool -j -Make -Model -DateTimeOriginal -CreateDate -ModifyDate "$f" | jq -c '.[0]')"
    date="$(jq -r '.DateTimeOriginal // .CreateDate // .ModifyDate // "null"' <<<"$ex")"
    want="$(jq -c --argjson ms "$(exif_ms "$date")" '[.Make, .Model, $ms]' <<<"$ex")"
    got="$("$T" meta "$f" | jq -c '[.make, .model, .capture_ms]')"
    [[ "$got" == "$want" ]] || fail "$layout $order: meta $got, exiftool $want"
    [[ "$(jq -c '.[0]' <<<"$want")" != null ]] || fail "$layout $order: exiftool reads no make"
    quick="$("$T" quick-date "$f" | jq -c .capture_ms)"
    [[ "$quick" == "$(jq -c '.[2]' <<<"$want")" ]] || fail "$layout $order: quick date $quick, exiftool $want"
  done
done

# An ORF's camera and date reach the search text and the display name.
"$F" raw --layout orf --make "OLYMPUS CORPORATION" --model "E-M1MarkII" -o "$W/P6150301.ORF" >/dev/null
got="$("$T" meta "$W/P6150301.ORF" | jq -c '[.make, .model, .capture_time_text]')"
[[ "$got" == '["OLYMPUS CORPORATION","E-M1MarkII","2024-05-06 · 07:08:09"]' ]] || fail "ORF: $got"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo ok
