#!/usr/bin/env bash
# The gallery preparation through zs-tool: credits and their EXIF block,
# sibling JPEGs, and `prepare` (masters, previews, names, capture times,
# refusals, threads and progress events), checked with sha256sum, stat,
# webpinfo and exiftool.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
F="$ZS_BIN/zs-fixtures"
W="$T/w"
mkdir -p "$W"
cd "$W"
q() { exiftool -q -q -m -overwrite_original "$@"; }

# --- the credits block ---
want='49 49 2a 00 08 00 00 00 01 00 3b 01 02 00 07 00 00 00 1a 00 00 00 00 00 00 00 53 74 75 64 69 6f 00 00'
[[ "$("$Z" credits-exif --artist '  Studio  ' | jq -r .exif)" == "$want" ]] || fail "artist-only block"
"$F" jpeg --size 64x48 -o plain.jpg >/dev/null
"$Z" credits-exif --artist AB --copyright '© 2024 Studio' --embed plain.jpg credited.jpg >"$T/c.json" || fail "embed"
[[ "$(jq -r .length "$T/c.json")" == 54 ]] || fail "two-credit block: $(cat "$T/c.json")"
[[ "$(jq -r .exif "$T/c.json" | cut -d" " -f9-10,15-16,27-28,31)" == "02 00 03 00 0f 00 26" ]] || fail "counts and offset: $(jq -r .exif "$T/c.json")"
[[ "$(exiftool -s3 -Artist credited.jpg)|$(exiftool -s3 -Copyright credited.jpg)" == "AB|© 2024 Studio" ]] ||
  fail "exiftool reads back: $(exiftool -Artist -Copyright credited.jpg)"
[[ "$("$Z" credits-exif --artist ' ' --copyright '' | jq -r .exif)" == null ]] || fail "blank credits give a block"

# --- credits from photos ---
"$F" raw --layout dng --sensor linear --size 96x64 -o cred.dng >/dev/null
q -Artist='DNG Artist' -Copyright='DNG Copy' cred.dng
"$F" raw --layout cr3 --preview 160x120 --preview 1620x1080 --preview 1620x1080 -o cred.cr3 >/dev/null
q -Artist='CR3 Artist' -Copyright='CR3 Copy' cred.cr3
cp plain.jpg copy-only.jpg
q -Copyright='Only Copy' copy-only.jpg
# A NEF whose directories carry no credits; its 1600 px preview does.
nef="$("$F" raw --layout nef --preview 1600x1200 -o cred.nef)"
"$F" jpeg --size 1600x1200 --quality 10 -o p.jpg >/dev/null
q -Artist='Preview Artist' -Copyright='Preview Copy' p.jpg
off="$(jq .streams[0].offset <<<"$nef")" len="$(jq .streams[0].length <<<"$nef")"
[[ "$(stat -c %s p.jpg)" -lt "$len" ]] || fail "preview replacement too large"
head -c "$len" /dev/zero | dd of=cred.nef bs=65536 seek="$off" oflag=seek_bytes conv=notrunc status=none
dd if=p.jpg of=cred.nef bs=65536 seek="$off" oflag=seek_bytes conv=notrunc status=none
while IFS='|' read -r file want; do
  got="$("$Z" credits-exif --from "$file" | jq -r '[.artist, .copyright] | map(. // "-") | join("|")')"
  [[ "$got" == "$want" ]] || fail "credits of $file: $got, want $want"
done <<'EOF_C'
cred.dng|DNG Artist|DNG Copy
cred.cr3|CR3 Artist|CR3 Copy
copy-only.jpg|-|Only Copy
cred.nef|Preview Artist|Preview Copy
plain.jpg|-|-
EOF_C

# --- sibling JPEGs ---
mkdir s1 s2 s3 s4
touch s1/IMG_7.CR2 s1/IMG_7.JPEG s1/img_7.jpg s2/A.NEF s2/A.jpe s3/B.NEF s3/real.bin
ln -s "$W/s3/real.bin" s3/B.jpg
for i in $(seq 100); do touch "s4/R$i.CR2"; done
touch s4/r50.jpg
[[ "$("$Z" sibling-jpeg s1/IMG_7.CR2 | jq -r '.siblings[0]')" == s1/img_7.jpg ]] || fail "jpg over JPEG"
[[ "$("$Z" sibling-jpeg s2/A.NEF | jq -r '.siblings[0]')" == null ]] || fail "jpe taken as a sibling"
[[ "$("$Z" sibling-jpeg s3/B.NEF | jq -r '.siblings[0]')" == null ]] || fail "a link taken as a sibling"
"$Z" sibling-jpeg s4/R*.CR2 >"$T/s.json"
[[ "$(jq '.listings' "$T/s.json")|$(jq '[.siblings[] | select(. != null)] | length' "$T/s.json")" == "1|1" ]] ||
  fail "100 RAWs: $(jq -c '{listings}' "$T/s.json")"

# --- prepare: JPEG masters and previews ---
prep() { "$Z" prepare --draft-id d1 --work "$W/$1" "${@:2}"; }
"$F" jpeg --size 6000x4000 -o big.jpg >/dev/null
q -Artist='Big Artist' -Copyright='Big Copy' '-DateTimeOriginal=2024:05:17 14:03:22' '-OffsetTimeOriginal=+02:00' big.jpg
"$F" jpeg --size 1600x1200 -o mid.jpg >/dev/null
"$F" jpeg --size 640x480 --exif-orientation 6 -o turned.jpg >/dev/null
prep wj big.jpg mid.jpg turned.jpg >"$T/p.json" || fail "prepare JPEGs: $(cat "$T/p.json")"
pj() { jq -r ".photos[$1].$2" "$T/p.json"; }
[[ "$(pj 0 master_path)" == big.jpg && "$(pj 0 mime_type)" == image/jpeg ]] || fail "JPEG master is the source"
[[ "$(pj 0 master_sha256)" == "$(sha256sum big.jpg | cut -d' ' -f1)" ]] || fail "master sha256"
[[ "$(pj 0 master_byte_size)" == "$(stat -c %s big.jpg)" ]] || fail "master size"
[[ "$(pj 0 captured_at)" == 1715947402 ]] || fail "captured_at: $(pj 0 captured_at)"
[[ "$(pj 0 preview_sha256)" == "$(sha256sum "$(pj 0 preview_path)" | cut -d' ' -f1)" ]] || fail "preview sha256"
info="$(webpinfo "$(pj 0 preview_path)")"
grep -q 'Canvas size 2500 x 1667' <<<"$info" || fail "preview size: $info"
grep -q 'ICCP: 1' <<<"$info" && grep -q 'EXIF: 1' <<<"$info" || fail "preview chunks: $info"
[[ "$(exiftool -s3 -Artist "$(pj 0 preview_path)")" == "Big Artist" ]] || fail "preview credits"
[[ "$(pj 0 preview_width_px)x$(pj 0 preview_height_px)" == 2500x1667 ]] || fail "preview record size"
[[ "$(pj 1 preview_width_px)x$(pj 1 preview_height_px)" == 1600x1200 ]] || fail "1600x1200 preview resized"
[[ "$(pj 2 preview_width_px)x$(pj 2 preview_height_px)" == 480x640 ]] || fail "turned preview not upright"
[[ -z "$(exiftool -s3 -Orientation "$(pj 2 preview_path)")" ]] || fail "preview keeps an orientation tag"
[[ "$(pj 2 width_px)x$(pj 2 height_px)" == 640x480 ]] || fail "kept master's own size"
[[ -z "$(ls wj/masters)" ]] || fail "JPEG masters copied"
[[ "$(pj 0 preview_path)" == "$W/wj/previews/$(pj 0 client_asset_id).webp" ]] || fail "preview path"
[[ "$(pj 0 client_asset_id)" == "$("$Z" gallery-ids asset d1 big.jpg 0 | jq -r .)" ]] || fail "asset id"

# --- RAW files: a sibling, or a new sRGB master ---
mkdir r1 r2
"$F" raw --layout cr2 --preview 1600x1200 --preview 160x120 -o r1/IMG_1.CR2 >/dev/null
"$F" jpeg --size 320x240 -o r1/img_1.JPG >/dev/null
"$F" raw --layout dng --sensor linear --size 120x80 -o r2/lone.dng >/dev/null
q -Artist='Raw Artist' -Copyright='Raw Copy' r2/lone.dng
touch -d '2025-02-03 04:05:06Z' r2/lone.dng
prep wr r1/IMG_1.CR2 r2/lone.dng >"$T/p.json" || fail "prepare RAWs: $(cat "$T/p.json")"
[[ "$(pj 0 master_path)|$(pj 0 master_filename)|$(pj 0 display_filename)" == "r1/img_1.JPG|img_1.JPG|IMG_1.CR2" ]] ||
  fail "sibling master: $(jq -c '.photos[0]' "$T/p.json")"
[[ "$(pj 0 width_px)x$(pj 0 height_px)" == 320x240 ]] || fail "sibling size"
m="$(pj 1 master_path)"
[[ "$m" == "$W/wr/masters/$(pj 1 client_asset_id).jpg" && "$(pj 1 master_filename)" == lone.jpg ]] ||
  fail "new master: $(jq -c '.photos[1]' "$T/p.json")"
[[ "$(ls wr/masters)" == "$(basename "$m")" ]] || fail "masters holds more than the new master"
[[ "$(exiftool -s3 -ProfileDescription "$m")|$(exiftool -s3 -Artist "$m")|$(exiftool -s3 -Copyright "$m")" == \
  "sRGB IEC61966-2.1|Raw Artist|Raw Copy" ]] || fail "new master's profile and credits"
[[ "$(stat -c %Y "$m")" == "$(stat -c %Y r2/lone.dng)" ]] || fail "new master's date"
[[ "$(pj 1 master_sha256)" == "$(sha256sum "$m" | cut -d' ' -f1)" ]] || fail "new master sha256"

# --- other formats, and the order form ---
"$F" image --format png --size 40x30 -o pic.png >/dev/null
cp plain.jpg odd.jpe
prep wo pic.png odd.jpe >"$T/p.json" || fail "prepare PNG: $(cat "$T/p.json")"
[[ "$(pj 0 mime_type)|$(pj 0 master_filename)|$(pj 1 master_filename)" == "image/jpeg|pic.jpg|odd.jpg" ]] ||
  fail "re-encoded masters: $(jq -c '[.photos[] | [.mime_type, .master_filename]]' "$T/p.json")"
[[ "$(ls wo/masters | wc -l)" == 2 ]] || fail "re-encoded masters on disk"
"$Z" prepare --draft-id d1 --work "$W/word" --order pic.png big.jpg >"$T/p.json" || fail "order: $(cat "$T/p.json")"
[[ "$(pj 0 mime_type)|$(pj 0 master_path)|$(pj 0 preview_path)" == "image/png|pic.png|" ]] || fail "order keeps the PNG"
[[ "$(pj 1 width_px)x$(pj 1 height_px)" == 6000x4000 ]] || fail "order JPEG size"
[[ "$(jq .decodes "$T/p.json")" == 0 ]] || fail "order decoded a kept master"
[[ ! -e word/previews ]] || fail "order made previews"

# --- a TIFF is kept; capture times from the file's date ---
"$F" image --format tiff --size 300x200 -o kept.tif >/dev/null
cp plain.jpg dated.jpg
cp plain.jpg epoch.jpg
touch -d '2020-02-03 04:05:06Z' dated.jpg
touch -d '1970-01-01 00:00:00Z' epoch.jpg
prep wk kept.tif dated.jpg epoch.jpg >"$T/p.json" || fail "prepare TIFF: $(cat "$T/p.json")"
[[ "$(pj 0 master_path)|$(pj 0 mime_type)|$(pj 0 width_px)x$(pj 0 height_px)" == "kept.tif|image/tiff|300x200" ]] ||
  fail "TIFF master: $(jq -c '.photos[0]' "$T/p.json")"
[[ "$(pj 0 preview_width_px)x$(pj 0 preview_height_px)" == 300x200 && -s "$(pj 0 preview_path)" ]] || fail "TIFF preview"
[[ "$(pj 1 captured_at)|$(pj 2 captured_at)" == "1580702706|null" ]] ||
  fail "file-date capture times: $(pj 1 captured_at) $(pj 2 captured_at)"

# --- upload names ---
mkdir n1 n2
cp plain.jpg n1/IMG_1.jpg
cp plain.jpg n2/IMG_1.jpg
cp plain.jpg n1/A.JPG
cp r2/lone.dng n2/A.NEF
prep wn n1/IMG_1.jpg n2/IMG_1.jpg n1/A.JPG n2/A.NEF >"$T/p.json" || fail "names: $(cat "$T/p.json")"
[[ "$(jq -r '[.photos[].master_filename] | join(",")' "$T/p.json")" == "IMG_1.jpg,IMG_1_2.jpg,A.JPG,A_2.jpg" ]] ||
  fail "upload names: $(jq -c '[.photos[].master_filename]' "$T/p.json")"

# --- refusals ---
ln -s "$W/plain.jpg" link.jpg
prep wl plain.jpg link.jpg >/dev/null 2>"$T/err" && fail "a link prepared"
[[ "$(jq -r .error "$T/err")" == "imaging error: image decode error: source photo must be a regular file (symlinks are rejected)" ]] ||
  fail "link: $(cat "$T/err")"
mkdir ten
for i in $(seq 10); do cp plain.jpg "ten/p$i.jpg"; done
echo 'not a picture' >ten/p6.jpg
ZS_TEST_SET=phys_mem=17179869184,logical_cpus=8 prep wt ten/p{1..10}.jpg >/dev/null 2>"$T/err" && fail "text prepared"
[[ "$(jq -r .error "$T/err")" == "imaging error: image decode error: "* ]] || fail "text jpg: $(cat "$T/err")"

# --- threads and events ---
for i in $(seq 10); do cp plain.jpg "ten/p$i.jpg"; done
ZS_TEST_SET=phys_mem=17179869184,logical_cpus=8 "$Z" prepare --draft-id d1 --work "$W/we" --events "$T/ev" ten/p{1..10}.jpg \
  >"$T/p.json" || fail "events run: $(cat "$T/p.json")"
[[ "$(jq .threads "$T/p.json")" == 4 ]] || fail "threads: $(jq .threads "$T/p.json")"
python3 - "$T/ev" <<'PY' || fail "progress events"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
keys = ["stage", "message", "preparedCount", "totalPhotos", "skippedDuplicates", "previewsUploadedBytes",
        "previewsTotalBytes", "originalsUploadedBytes", "originalsTotalBytes", "bytesPerSec", "paused"]
assert all(l["event"] == "gallery-upload-progress" and list(l["payload"]) == keys for l in lines), lines[0]
p = [l["payload"] for l in lines]
assert p[0]["message"] == "Preparing 0 of 10 (4 threads)\u2026" and p[0]["preparedCount"] == 0, p[0]
assert sorted(x["preparedCount"] for x in p[1:]) == list(range(1, 11)), p
for x in p[1:]:
    assert x["stage"] == "preparing"
    assert x["message"] == "Preparing photo %d of 10 (4 threads)\u2026" % x["preparedCount"], x
PY

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery prepare: ok"
