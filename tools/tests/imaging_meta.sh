#!/usr/bin/env bash
# Own ICC profiles, transforms, EXIF block bytes, export EXIF chain and the
# metadata reader through zs-tool, checked with exiftool where it helps.
set -uo pipefail
T="$ZS_BIN/zs-tool"
F="$ZS_BIN/zs-fixtures"
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}

# 1. Own profiles: exact bytes, and exiftool reads description, version and class.
while read -r space len sha desc; do
  expect_json "{\"space\":\"$space\",\"length\":$len,\"sha256\":\"$sha\"}" icc "$space" -o "$W/$space.icc"
  [[ "$(stat -c %s "$W/$space.icc")" == "$len" ]] || fail "$space.icc size"
  got="$(exiftool -s3 -ProfileDescription -ProfileVersion -ProfileClass "$W/$space.icc" | paste -sd '|')"
  [[ "$got" == "$desc|2.4.0|Display Device Profile" ]] || fail "exiftool $space: $got"
  expect_json "{\"description\":\"$desc\"}" icc-desc "$W/$space.icc"
done <<'LIST'
srgb 2524 df6bf30a59c28506f7042a338533823c051f09e1c304d54219d07605fb3eb9aa sRGB IEC61966-2.1
adobeRgb 480 2e0337b3430f7bc3984b7bb0b5c5cd65ff86a2793223b700e6000269eb829c4b Adobe RGB (1998)
displayP3 2520 5087c6fb47485790d0011f3da9ec1d132c6b36feef492096018081b281eb03d3 Display P3
proPhotoRgb 2520 64ca25d59974eeafa4a99eda2e7e8e2d3afe4253ef24f1824f326de00f56e4b8 ProPhoto RGB
LIST

# 2. Transforms from the own sRGB profile (colour +-1, alpha exact), fallbacks, composite.
near() {  # near WANT GOT: lists of equal length, each within 1 (the 4th exact)
  local want="$1" got="$2"
  jq -en --argjson w "$want" --argjson g "$got" \
    '($w|length)==($g|length) and ([range(0;$w|length)] | all(. as $i | if $i==3 then $w[$i]==$g[$i] else (($w[$i]-$g[$i])|fabs) <= 1 end))' >/dev/null
}
while read -r to px want; do
  got="$("$T" icc-transform --from srgb --to "$to" "$px" | jq -c .pixel)"
  near "$want" "$got" || fail "srgb->$to $px: got $got, want $want"
done <<'LIST'
displayP3 255,0,0 [234,51,35]
adobeRgb 0,255,0 [144,255,60]
proPhotoRgb 255,0,0,77 [179,70,26,77]
LIST
expect_json '{"pixel":[12,34,56]}' icc-transform --from srgb --to srgb 12,34,56
head -c 400 /dev/urandom > "$W/junk.icc"
a="$("$T" icc-transform --from adobeRgb --to srgb --profile "$W/junk.icc" 100,150,200 | jq -c .pixel)"
b="$("$T" icc-transform --from adobeRgb --to srgb 100,150,200 | jq -c .pixel)"
[[ "$a" == "$b" && "$a" != "[100,150,200]" ]] || fail "unparsable profile should convert from Adobe RGB: $a vs $b"
expect_json '{"rgb":[132,137,142,255,255,255,1,2,3]}' composite 10,20,30,128,0,0,0,0,1,2,3,255

# 4. EXIF block of a software-only record.
expect_json '{"length":52,"hex":"49492A00080000000200120103000100000001000000310102000E00000026000000000000005A656C6E6F722053656C65637400"}' \
  exif-block '{"software":"Zelnor Select"}'

# Export chain: a source JPEG made with a record, read back, written again, embedded, read by exiftool.
"$F" jpeg --size 64x48 -o "$W/base.jpg" >/dev/null || fail "zs-fixtures jpeg"
src='{"make":"Zelnor","model":"ZS-1","date_time_original":"2024:05:17 14:03:22",
      "gps_latitude_ref":"n ","gps_latitude":[[10,1],[20,1],[30,1]],
      "gps_longitude_ref":"E","gps_longitude":[[1,1],[2,1],[3,1]],"gps_altitude":[15,1]}'
"$T" embed jpeg "$W/base.jpg" -o "$W/src.jpg" --record "$src" >/dev/null || fail "embed source"
"$T" export-exif "$W/src.jpg" -o "$W/block.bin" > "$W/record.json" || fail "export-exif"
[[ "$(jq -r .gps_latitude_ref "$W/record.json")" == "N" ]] || fail "record latitude ref: $(cat "$W/record.json")"
[[ "$(jq -r .software "$W/record.json")" == "Zelnor Select" ]] || fail "record software"
"$T" exif-block "@$W/record.json" -o "$W/block2.bin" >/dev/null || fail "exif-block @file"
cmp -s "$W/block.bin" "$W/block2.bin" || fail "export-exif -o and exif-block differ"
"$T" embed jpeg "$W/base.jpg" -o "$W/out.jpg" --space displayP3 --exif "$W/block2.bin" >/dev/null || fail "embed out"
got="$(exiftool -n -j -G1 "$W/out.jpg" | jq -c '.[0] | [."IFD0:ModifyDate", ."ExifIFD:DateTimeOriginal", ."ExifIFD:CreateDate",
  ."GPS:GPSLatitudeRef", ."GPS:GPSAltitudeRef", ."ExifIFD:ExifVersion", ."GPS:GPSVersionID", ."ICC_Profile:ProfileDescription"]')"
want='["2024:05:17 14:03:22","2024:05:17 14:03:22","2024:05:17 14:03:22","N",0,"0232","2 3 0 0","Display P3"]'
[[ "$got" == "$want" ]] || fail "exiftool of exported JPEG: $got"
expect_json "$(jq -c '{length: .length, sha256: .sha256}' <<<"$("$T" icc displayP3)")" icc-extract "$W/out.jpg"
expect_json 'null' icc-extract "$W/base.jpg"

# 6. meta and quick-date on a JPEG with DateTimeOriginal, sub-seconds and offset.
"$T" embed jpeg "$W/base.jpg" -o "$W/dated.jpg" \
  --record '{"make":"Canon","model":"Canon EOS R5","date_time_original":"2024:05:17 14:03:22","sub_sec_time_original":"5","offset_time_original":"+02:00"}' >/dev/null
got="$("$T" meta "$W/dated.jpg" | jq -c '[.capture_ms, .capture_time_text, .utc_offset, .capture_utc_secs, .make, .model, .iso]')"
[[ "$got" == '[1715954602500,"2024-05-17 · 14:03:22","+02:00",1715947402,"Canon","Canon EOS R5",null]' ]] || fail "meta: $got"
expect_json '{"capture_ms":1715954602500}' quick-date "$W/dated.jpg"
expect_json 'null' export-exif "$W/missing.jpg"
got="$("$T" meta "$W/missing.jpg" | jq -c '[.[]] | unique')"
[[ "$got" == '[null]' ]] || fail "meta of a missing file: $got"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo ok
