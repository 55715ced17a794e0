#!/usr/bin/env bash
# zs-fixtures camera files are what their manifests claim, checked by exiftool as
# an independent reader: preview start/length tags, the bytes of each stream, and
# the CR3 camera names from CMT1.
set -uo pipefail
F="$(cd "$ZS_BIN" && pwd)/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v exiftool >/dev/null || { echo "exiftool missing (scripts/deps.txt)" >&2; exit 1; }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT

# check_streams FILE MANIFEST: every stream is named by a start/length tag pair
# and exiftool's binary extraction of it is byte-equal to the stream.
check_streams() {
  local file="$1" manifest="$2" tags n i off len sha group tag bin
  tags="$(exiftool -j -n -a -G1 -Warning "-*Start" "-*Offset" "-*Length" "$file" | jq '.[0]')"
  rm -rf "$D/out"; mkdir "$D/out"
  exiftool -q -a -b -W "$D/out/%g1_%t.bin" -PreviewImage -JpgFromRaw -ThumbnailImage -OtherImage "$file"
  n="$(jq '.streams | length' <<<"$manifest")"
  for ((i = 0; i < n; i++)); do
    off="$(jq ".streams[$i].offset" <<<"$manifest")"
    len="$(jq ".streams[$i].length" <<<"$manifest")"
    sha="$(jq -r ".streams[$i].sha256" <<<"$manifest")"
    # The start tag that holds this offset, and its length tag in the same group.
    local key
    key="$(jq -r --argjson o "$off" 'to_entries[] | select((.key | test("(PreviewImageStart|JpgFromRawStart|ThumbnailOffset|OtherImageStart)$")) and .value == $o) | .key' <<<"$tags" | head -1)"
    if [[ -z "$key" ]]; then fail "$file: no exiftool start tag equals offset $off"; continue; fi
    group="${key%%:*}"
    tag="${key#*:}"
    local lkey="$group:${tag/Start/Length}"
    [[ "$tag" == ThumbnailOffset ]] && lkey="$group:ThumbnailLength"
    [[ "$(jq -r --arg k "$lkey" '.[$k]' <<<"$tags")" == "$len" ]] || fail "$file: $lkey is not $len"
    case "$tag" in
      PreviewImageStart) bin=PreviewImage ;;
      JpgFromRawStart) bin=JpgFromRaw ;;
      ThumbnailOffset) bin=ThumbnailImage ;;
      OtherImageStart) bin=OtherImage ;;
    esac
    cp "$D/out/${group}_$bin.bin" "$D/x.jpg" 2>/dev/null || : > "$D/x.jpg"
    dd if="$file" of="$D/m.jpg" iflag=skip_bytes,count_bytes skip="$off" count="$len" status=none
    cmp -s "$D/x.jpg" "$D/m.jpg" || fail "$file: exiftool -b $group:$bin differs from the manifest stream at $off"
    [[ "$(sha256sum < "$D/m.jpg" | cut -d' ' -f1)" == "$sha" ]] || fail "$file: stream at $off has another SHA-256"
  done
}

declare -A sizes=(
  [dng]="--preview 1024x683 --preview 640x427"
  [nef]="--preview 1616x1080 --preview 640x424"
  [cr2]="--preview 1200x800 --preview 160x120"
  [arw]="--preview 1616x1080 --preview 160x120"
  [orf]="--preview 160x120 --preview 1600x1200"
)
for layout in dng nef cr2 arw orf; do
  for order in II MM; do
    f="$D/t-$order.$layout"
    # shellcheck disable=SC2086
    m="$("$F" raw --layout "$layout" --byte-order "$order" ${sizes[$layout]} -o "$f")" || { fail "zs-fixtures raw $layout $order"; continue; }
    [[ "$(jq -r .byte_order <<<"$m")" == "$order" ]] || fail "$layout $order: manifest byte order"
    [[ "$(head -c 2 "$f")" == "$order" ]] || fail "$layout $order: file byte order"
    [[ "$(jq .file_size <<<"$m")" == "$(stat -c %s "$f")" ]] || fail "$layout $order: file size"
    check_streams "$f" "$m"
  done
done

# A SubIFD array of three JPEGs, each with its own EXIF orientation.
f="$D/three.nef"
m="$("$F" raw --layout nef --preview 160x120 --preview 1616x1080@3 --preview 640x424 --orientation 6 -o "$f")"
check_streams "$f" "$m"
[[ "$(exiftool -s3 -n -IFD0:Orientation "$f")" == 6 ]] || fail "three.nef: IFD0 Orientation"
[[ "$(jq '[.streams[].orientation]' -c <<<"$m")" == "[0,3,0]" ]] || fail "three.nef: stream orientations $(jq -c '[.streams[].orientation]' <<<"$m")"

# RW2 keeps its JPEG as the value of tag 46.
for order in II MM; do
  f="$D/t-$order.rw2"
  m="$("$F" raw --layout rw2 --byte-order "$order" -o "$f")"
  exiftool -b -JpgFromRaw "$f" > "$D/x.jpg"
  off="$(jq '.streams[0].offset' <<<"$m")"; len="$(jq '.streams[0].length' <<<"$m")"
  dd if="$f" of="$D/m.jpg" iflag=skip_bytes,count_bytes skip="$off" count="$len" status=none
  cmp -s "$D/x.jpg" "$D/m.jpg" || fail "rw2 $order: JpgFromRaw differs from the manifest stream"
done

# CR3: camera names from CMT1 inside the metadata box.
f="$D/t.cr3"
"$F" raw --layout cr3 --preview 160x120 --preview 1620x1080 --preview 1200x800 --make "Zelnor Optics" --model "ZS-R9 Mark II" -o "$f" > "$D/cr3.json" || fail "zs-fixtures raw cr3"
[[ "$(exiftool -s3 -Make "$f")" == "Zelnor Optics" ]] || fail "cr3 Make: $(exiftool -s3 -Make "$f")"
[[ "$(exiftool -s3 -Model "$f")" == "ZS-R9 Mark II" ]] || fail "cr3 Model: $(exiftool -s3 -Model "$f")"
[[ "$(exiftool -s3 -FileType "$f")" == CR3 ]] || fail "cr3 file type: $(exiftool -s3 -FileType "$f")"

# RAF: the header names the preview; exiftool reads the camera from its EXIF.
f="$D/t.raf"
m="$("$F" raw --layout raf --model "ZS-X100" -o "$f")"
[[ "$(exiftool -s3 -FileType "$f")" == RAF ]] || fail "raf file type"
[[ "$(exiftool -s3 -Model "$f")" == "ZS-X100" ]] || fail "raf model: $(exiftool -s3 -Model "$f")"

# jpeg: the invalid variants are byte edits of a valid stream.
j="$("$F" jpeg --size 320x200 --exif-orientation 6 -o "$D/a.jpg")"
[[ "$(exiftool -s3 -n -ImageSize "$D/a.jpg")" == "320 200" ]] || fail "jpeg size"
[[ "$(exiftool -s3 -n -Orientation "$D/a.jpg")" == 6 ]] || fail "jpeg orientation"
[[ "$(jq .orientation <<<"$j")" == 6 ]] || fail "jpeg manifest orientation"
"$F" jpeg --size 320x200 -o "$D/b.jpg" >/dev/null
"$F" jpeg --size 320x200 --sof C3 -o "$D/c.jpg" >/dev/null
[[ "$(cmp -l "$D/b.jpg" "$D/c.jpg" | wc -l)" -eq 1 ]] || fail "--sof edits one byte"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "preview fixtures: ok"
