#!/usr/bin/env bash
# Inputs that must not be answered as successes: settings that are no settings
# record or hold a NUL path, marks for ids nobody registered, relative paths
# from the page, an export beyond the largest selection, and a preview of a
# picture whose declared size no decoder takes. One row per input: the answer
# wanted, and nothing on disk changed by a refusal.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
R="$QUILLMAR_GALLERY_WORK_ROOT"
mkdir -p "$R" "$T/F"
cat >"$R/settings.json" <<'JSON'
{"welcomeCompleted": true, "favoriteFolders": ["/home/a/Favourite"], "copyDestination": "/home/a/Copies"}
JSON
SETTINGS_BEFORE="$(md5sum <"$R/settings.json")"
"$ZS_BIN/zs-fixtures" jpeg --size 16x16 -o "$T/F/IMG_1.jpg" >/dev/null || fail "fixture jpeg"
# A PNG whose header declares 2^31 x 1 pixels (74 bytes: signature, IHDR, IDAT, IEND).
python3 - "$T/F/wide.png" <<'PY' || fail "fixture png"
import struct, sys, zlib
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2**31 - 1, 1, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
deep="$(python3 -c 'print("{\"a\":" * 1000 + "1" + "}" * 1000)')"
# 200,000 paths: built here, as no argument of a program may be that long.
many_export="$(T="$T" python3 -c '
import json, os
print(json.dumps({"request": {"photoPaths": ["/p/IMG_%d.jpg" % i for i in range(200000)],
  "destination": {"custom": {"path": os.environ["T"] + "/out"}}, "format": "jpg", "quality": 90,
  "webpLossless": False, "tiffCompression": "none", "colorSpace": "srgb", "resizeMode": "original",
  "targetWidth": 0, "targetHeight": 0, "allowEnlarging": False, "rawSource": "embeddedJpeg", "copyExifGps": False,
  "useSequence": False, "sequencePrefix": "", "sequenceStart": 1, "automaticDigits": True,
  "extraLeadingZero": False}}, separators=(",", ":")))')"
rename_args() {
  jq -cn --arg p "$1" '{inputs: [{path: $p, cameraId: "c", cameraLabel: "C", captureEpochMs: null, mtimeSecs: 0,
    offsetTime: null}], config: {template: "textNumber", text: "T", separator: "_", startNumber: 1,
    automaticDigits: true, extraLeadingZero: false, orderMode: "filename", cameraOffsetsSecs: {}}}'
}

# label @ command @ args @ jq filter of the answer line @ wanted
ROWS=(
  "settings {}@save_settings@{\"settings\":{}}@.err // \"ok\" | test(\"none of the settings keys\")@true"
  "settings {a:1}@save_settings@{\"settings\":{\"a\":1}}@.err // \"ok\" | test(\"none of the settings keys\")@true"
  "settings 1000 deep@save_settings@{\"settings\":$deep}@has(\"err\")@true"
  "settings NUL favourite@save_settings@{\"settings\":{\"favoriteFolders\":[\"/a\\u0000b\"]}}@.err // \"ok\" | test(\"NUL\")@true"
  "rating id 999999@set_rating@{\"fileIds\":[999999],\"rating\":3}@.@{\"ok\":null}"
  "rating id 2^64-1@set_rating@{\"fileIds\":[18446744073709551615],\"rating\":3}@.@{\"ok\":null}"
  "rating id 0@set_rating@{\"fileIds\":[0],\"rating\":3}@.@{\"ok\":null}"
  "pick id 999999@set_picked@{\"fileIds\":[999999],\"picked\":true}@.@{\"ok\":null}"
  "pick id 2^64-1@set_picked@{\"fileIds\":[18446744073709551615],\"picked\":true}@.@{\"ok\":null}"
  "pick id 0@set_picked@{\"fileIds\":[0],\"picked\":true}@.@{\"ok\":null}"
  "open_catalog .@open_catalog@{\"path\":\".\"}@.err // \"ok\" | test(\"not absolute\")@true"
  "list_subfolders .@list_subfolders@{\"path\":\".\"}@.err // \"ok\" | test(\"not absolute\")@true"
  "folder_covers .@folder_covers@{\"path\":\".\"}@.err // \"ok\" | test(\"not absolute\")@true"
  "preview_folder_rename F@preview_folder_rename@{\"folder\":\"F\",\"newName\":\"G\",\"updateSubfolders\":false}@.err // \"ok\" | test(\"not absolute\")@true"
  "preview_batch_rename relative@preview_batch_rename@$(rename_args F/IMG_1.jpg)@.err // \"ok\" | test(\"not absolute\")@true"
  "export 200,000 photos@run_export_batch_cmd@$many_export@.err // \"ok\" | test(\"at most 50000\")@true"
)
# Relative paths resolve against the working folder: run where they would name real files.
cd "$T"
# The ids are known: a line nested deeper than jq reads is never given to jq.
open_invoke
ask "$(reg 1 "$T/F/IMG_1.jpg" "$T/F/wide.png")"
n=10
for row in "${ROWS[@]}"; do
  IFS='@' read -r label command args filter want <<<"$row"
  send "{\"id\":$n,\"cmd\":\"$command\",\"args\":$args}"
  await "$n"
  n=$((n + 1))
done
ask '{"id":90,"img":"/preview/2?mode=fast&active=1"}'
close_invoke
n=10
for row in "${ROWS[@]}"; do
  IFS='@' read -r label command args filter want <<<"$row"
  got="$(jq -c --argjson id "$n" "select(.id == \$id) | del(.id) | $filter" <<<"$OUT")"
  [[ "$got" == "$want" ]] || fail "$label: got $got, want $want ($(jq -c --argjson id "$n" 'select(.id == $id) | del(.id)' <<<"$OUT" | cut -c1-300))"
  n=$((n + 1))
done
status="$(jq -c 'select(.id == 90) | [.status, ((.headers // []) | map(select(.[0] == "X-Photo-Width")) | .[0][1])]' <<<"$OUT")"
[[ "$status" != 200* && "$status" != '[200,'* ]] || fail "preview of a 2^31 x 1 PNG served: $status"
[[ "$(md5sum <"$R/settings.json")" == "$SETTINGS_BEFORE" ]] || fail "a refused save changed settings.json: $(cat "$R/settings.json")"
if [[ -e "$R/marks.sqlite" ]]; then
  [[ "$(sqlite3 "$R/marks.sqlite" 'select count(*) from marks')" == 0 ]] || fail "marks stored for unknown ids"
fi
[[ ! -e "$T/out" ]] || fail "the refused export made its folder"
((failures)) && exit 1
echo "invoke_bad_inputs: ok"
