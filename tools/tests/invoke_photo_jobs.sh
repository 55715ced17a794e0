#!/usr/bin/env bash
# Photo details, search fields, version reasons, background image jobs, the
# launch preview and the folder generation through zs-invoke.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
cache_status='.headers | map(select(.[0] == "X-Cache-Status"))[0][1]'

# --- fixtures ------------------------------------------------------------------
P="$T/P"
mkdir -p "$P/Edited"
"$FX" jpeg --size 64x48 -o "$P/a.jpg" >/dev/null || fail "fixture jpeg"
cp "$P/a.jpg" "$P/b.jpeg"; cp "$P/a.jpg" "$P/c.jpe"
python3 - "$P/p16.png" <<'PY' || fail "fixture png"
import struct, sys, zlib
w = h = 8
raw = b"".join(b"\0" + b"\xff\xff\x00\x00\x00\x00" * w for _ in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
"$FX" jpeg --size 6000x4000 -o "$P/big.jpg" >/dev/null || fail "fixture 6000x4000"
"$FX" raw --layout dng -o "$P/x.dng" >/dev/null || fail "fixture dng"
cp "$P/a.jpg" "$P/canon.jpg"
exiftool -q -overwrite_original -Make=CANON -Model="EOS R5" "$P/canon.jpg" || fail "exiftool canon"
cp "$P/a.jpg" "$P/dated.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2024:05:06 07:08:09" -SubSecTimeOriginal=123 "$P/dated.jpg" ||
  fail "exiftool dated"

# --- 8. details ----------------------------------------------------------------
call -- "$(reg 1 "$P/a.jpg" "$P/b.jpeg" "$P/c.jpe" "$P/p16.png" "$P/big.jpg" "$P/x.dng")" \
  "$(cmd 2 get_photo_details '{"fileId":1,"fullRaw":false}')" "$(cmd 3 get_photo_details '{"fileId":2,"fullRaw":false}')" \
  "$(cmd 4 get_photo_details '{"fileId":3,"fullRaw":false}')" "$(cmd 5 get_photo_details '{"fileId":4,"fullRaw":false}')" \
  "$(cmd 6 get_photo_details '{"fileId":5,"fullRaw":false}')" "$(cmd 7 get_photo_details '{"fileId":6,"fullRaw":false}')" \
  "$(cmd 8 get_photo_details '{"fileId":6,"fullRaw":true}')" "$(cmd 9 get_photo_details '{"fileId":999,"fullRaw":false}')"
for i in 2 3 4; do expect $i '[.formatLabel, .histogramSource]' '["JPG","Photo"]' "jpeg label $i"; done
expect 2 '[.cameraMake, .camera, .lens, .shutterSpeed, .captureDate, .captureEpochMs]' '[null,null,null,null,null,null]' \
  "no exif"
expect 2 '.histogram.r | length' '256' "histogram"
expect 5 '[.formatLabel, .bitDepth]' '["PNG",16]' "png depth"
expect 6 '[.width, .height]' '[6000,4000]' "size"
grep -q '^{"id":6,"ok":{.*"megapixels":24\.0,' <<<"$OUT" || fail "megapixels 24.0"
expect 7 '[.formatLabel, .histogramSource]' '["DNG RAW","Embedded preview"]' "dng"
expect 8 '.histogramSource' '"Embedded preview (RAW fallback)"' "dng full raw fallback"
expect 9 '.' '{"err":"Unknown photo file ID"}' "unknown id"

# --- 8. search fields ----------------------------------------------------------
ids="$(jq -cn '[range(1; 101)]')"
call -- "$(reg 1 "$P/canon.jpg" "$P/a.jpg")" \
  "$(jq -cn --argjson ids "$ids" '{id: 2, cmd: "read_search_fields", args: {fileIds: $ids}}')" \
  "$(cmd 3 read_search_fields '{"fileIds":[2,77,1]}')"
expect 2 '.' '[[1,"canon eos r5"],[2,""]]' "search fields of 100 ids"
expect 3 '.' '[[2,""],[1,"canon eos r5"]]' "order kept, unknown left out"

# --- 8. version reasons ----------------------------------------------------------
V="$T/V"
mkdir -p "$V/Edited" "$V/Social"
cp "$P/a.jpg" "$V/s.jpg"; cp "$P/a.jpg" "$V/Edited/s-edited.jpg"
exiftool -q -overwrite_original -SerialNumber=111 -DateTimeOriginal="2024:01:01 10:00:00" "$V/s.jpg"
exiftool -q -overwrite_original -SerialNumber=222 -DateTimeOriginal="2024:01:01 10:00:00" "$V/Edited/s-edited.jpg"
cp "$P/a.jpg" "$V/m.jpg"; cp "$P/a.jpg" "$V/Edited/m-edit.jpg"; cp "$P/a.jpg" "$V/Social/m_social.jpg"
exiftool -q -overwrite_original -Model=R5 -DateTimeOriginal="2024:01:01 10:00:00" "$V/m.jpg" "$V/Edited/m-edit.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2024:01:01 10:00:00" "$V/Social/m_social.jpg"
call -- "$(reg 1 "$V/s.jpg" "$V/m.jpg")" "$(cmd 2 related_versions '{"fileId":1}')" \
  "$(cmd 3 related_versions '{"fileId":2}')"
expect 2 '[.[] | .[4]]' '["Different camera serials"]' "serials"
expect 3 '[.[] | [(.[0] | split("/") | .[-1]), .[4]]] | sort' \
  '[["m-edit.jpg","Same time and camera model"],["m_social.jpg","Same capture time"]]' "models"
expect 3 '[.[] | .[3] | length] | unique' '[2]' "thumbnail pairs"

# --- 9. capture dates ----------------------------------------------------------
call -- "$(reg 1 "$P/a.jpg" "$P/b.jpeg" "$P/dated.jpg" "$P/canon.jpg" "$P/big.jpg" "$P/c.jpe" "$P/dated.jpg")" \
  "$(cmd 2 read_capture_dates '{"fileIds":[3,1,3]}')" "$(cmd 3 read_capture_dates '{"fileIds":[]}')" \
  "$(cmd 4 read_capture_dates '{"fileIds":[42]}')"
expect 2 '.' '[{"fileId":3,"captureEpochMs":1714979289123},{"fileId":1,"captureEpochMs":null},{"fileId":3,"captureEpochMs":1714979289123}]' \
  "capture dates"
expect 3 '.' '[]' "empty list"
expect 4 '.' '[{"fileId":42,"captureEpochMs":null}]' "unregistered"

# --- 9. warm-up ----------------------------------------------------------------
W="$T/W"
mkdir -p "$W"
for i in $(seq 1 15); do cp "$P/a.jpg" "$W/IMG_$i.jpg"; done
call -- "$(cmd 1 open_catalog "{\"path\":\"$W\"}")"
cat=$(ok 1)
batch="$(jq -c '[.photos[] | [.fileId, .versionKey]]' <<<"$cat")"
gi="$(jq -c '{revision: 5, ids: [.photos[].fileId]}' <<<"$cat")"
lines=("$(cmd 1 open_catalog "{\"path\":\"$W\"}")" "$(cmd 2 set_grid_interest "$gi")"
  "$(jq -cn --argjson b "$batch" '{id: 3, cmd: "warm_thumbnails", args: {revision: 5, batch: $b}}')")
n=10
for p in $(jq -r '.[] | "/thumb/\(.[0])?v=\(.[1])"' <<<"$batch"); do lines+=("$(img $n "$p")"); n=$((n + 1)); done
lines+=('{"id":30,"stats":true}'
  "$(jq -cn --argjson b "$batch" '{id: 31, cmd: "warm_thumbnails", args: {revision: 4, batch: $b}}')"
  '{"id":32,"stats":true}' "$(cmd 33 warm_thumbnails '{"revision":5,"batch":[]}')")
call -- "${lines[@]}"
expect 3 '.' '12' "warm count"
got="$(for i in $(seq 10 24); do ok $i | jq -r "$cache_status"; done | paste -sd,)"
[[ "$got" == "ram,ram,ram,ram,ram,ram,ram,ram,ram,ram,ram,ram,decode,decode,decode" ]] || fail "warmed statuses: $got"
expect 31 '.' '0' "stale revision"
[[ "$(ok 30 | jq '.pushes[3]')" == "$(ok 32 | jq '.pushes[3]')" ]] || fail "stale warm-up pushed a job"
expect 33 '.' '0' "empty batch"

# --- 3. generation ----------------------------------------------------------------
F="$T/F"; G="$T/G"
mkdir -p "$F" "$G"
cp "$P/a.jpg" "$F/IMG_1.jpg"; cp "$P/a.jpg" "$G/IMG_2.jpg"; printf x >"$F/notes.txt"
call -- "$(cmd 1 open_catalog "{\"path\":\"$F\"}")" '{"id":2,"stats":true}' \
  "$(cmd 3 open_catalog "{\"path\":\"$F/\"}")" "$(cmd 4 open_catalog "{\"path\":\"$F/./\"}")" '{"id":5,"stats":true}' \
  "$(cmd 6 open_catalog "{\"path\":\"$G\"}")" '{"id":7,"stats":true}' \
  "$(cmd 8 open_single_photo "{\"path\":\"$G/IMG_2.jpg\"}")" '{"id":9,"stats":true}' \
  "$(cmd 10 open_single_photo "{\"path\":\"$F/IMG_1.jpg\"}")" '{"id":11,"stats":true}' \
  "$(cmd 12 open_single_photo "{\"path\":\"$G\"}")" "$(cmd 13 open_single_photo "{\"path\":\"$G/none.jpg\"}")" \
  "$(cmd 14 open_single_photo "{\"path\":\"$F/notes.txt\"}")" '{"id":15,"stats":true}'
got="$(for i in 2 5 7 9 11 15; do ok $i | jq -r .generation; done | paste -sd,)"
[[ "$got" == "1,1,2,2,3,3" ]] || fail "generations: $got"
expect 10 '.[0]' "\"$F\"" "single photo folder"
for i in 12 13 14; do expect $i '.' 'null' "single photo refused $i"; done

# Overlap: A is slowed; B opens while A lists; the active folder is B.
OUT="$( (printf '%s\n' "$(cmd 1 open_catalog "{\"path\":\"$F\"}")"; sleep 0.2
  printf '%s\n' "$(cmd 2 open_catalog "{\"path\":\"$G\"}")"; sleep 2.5
  printf '%s\n' '{"id":3,"stats":true}') | ZS_TEST_SET=list_delay_ms=1500 "$I")"
expect 1 '.directory' "\"$F\"" "A answers"
expect 2 '.directory' "\"$G\"" "B answers"
expect 3 '.generation' '1' "B became active first; A did not move the generation"
b_thumb="$(ok 2 | jq -r '.photos[0] | "/thumb/\(.fileId)?v=\(.versionKey)"')"
OUT="$( (printf '%s\n' "$(cmd 1 open_catalog "{\"path\":\"$F\"}")"; sleep 0.2
  printf '%s\n' "$(cmd 2 open_catalog "{\"path\":\"$G\"}")"; sleep 2.5
  printf '%s\n' "$(img 3 "$b_thumb")") | ZS_TEST_SET=list_delay_ms=1500 "$I")"
expect 3 '.status' '200' "B's thumbnail after the overlap"

# --- 9. launch preview -----------------------------------------------------------
L="$T/L"
mkdir -p "$L"
"$FX" raw --layout dng --preview 160x120 --preview 1620x1080 -o "$L/IMG_1.dng" >/dev/null || fail "launch dng"
call --launch "$L/IMG_1.dng" --cwd "$L" -- '{"id":1,"idle":true}' \
  "$(cmd 2 open_single_photo "{\"path\":\"$L/IMG_1.dng\"}")"
pv="$(ok 2 | jq -r '.[1] | "/preview/\(.fileId)?mode=fast&v=\(.versionKey)&active=1"')"
call --launch "$L/IMG_1.dng" --cwd "$L" -- '{"id":1,"idle":true}' "$(img 2 "$pv")"
expect 2 "$cache_status" '"ram"' "launch preview from memory"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "invoke_photo_jobs: ok"
