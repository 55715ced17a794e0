#!/usr/bin/env bash
# Shares from Lightroom through zs-invoke: the descriptor and export-folder
# checks (each refusal writes nothing and registers nothing), a share taken
# with its acknowledgement, the pending list, two reads at once, and the
# sources file that links each JPEG to its catalog photo.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
unset TMPDIR
ROOT="$T/root/Lightroom"
TR="$ROOT/Transfers"
EX="$ROOT/Exports"
LINKS="$T/root/photo-links-v1.tsv"
FX="$T/fx"
mkdir -p "$TR" "$EX" "$FX" "$T/elsewhere"
"$ZS_BIN/zs-fixtures" jpeg --size 32x24 -o "$FX/a.jpg" >/dev/null || fail "fixture jpeg"
"$ZS_BIN/zs-fixtures" jpeg --size 32x24 --progressive -o "$FX/c2.jpg" >/dev/null || fail "fixture progressive"
"$ZS_BIN/zs-fixtures" jpeg --size 32x24 --frame-size 0x480 -o "$FX/zero.jpg" >/dev/null || fail "fixture 0x480"
"$ZS_BIN/zs-fixtures" image --format png --size 8x8 -o "$FX/png.jpg" >/dev/null || fail "fixture png"

new_id() { cat /proc/sys/kernel/random/uuid; }
# share ID N [EXT]: Exports/ID with N JPEGs and its compact descriptor; prints the descriptor path.
share() {
  local id="$1" n="$2" ext="${3:-zelnorselect-share}" i
  mkdir -p "$EX/$id"
  for ((i = 1; i <= n; i++)); do cp "$FX/a.jpg" "$EX/$id/$(printf %05d "$i")-IMG_$i.jpg"; done
  printf '{"version":1,"id":"%s","folder":"%s","count":%d}' "$id" "$EX/$id" "$n" >"$TR/$id.$ext"
  echo "$TR/$id.$ext"
}
read_line() { jq -cn --argjson id "$1" --arg p "$2" '{id: $id, cmd: "read_quillmar_share_cmd", args: {descriptorPath: $p}}'; }
acks() { find "$TR" -name '*.ack' | wc -l; }
link_lines() { if [[ -f "$LINKS" ]]; then grep -c $'\tLightroom' "$LINKS"; else echo 0; fi; }

# --- refusals: one row per check, each on a share of its own --------------------------------------
declare -a PATHS WANTS
row() { PATHS+=("$1"); WANTS+=("$2"); }

id=$(new_id); d=$(share "$id" 1); mv "$d" "$T/elsewhere/"; ln -s "$T/elsewhere/$id.zelnorselect-share" "$d"
row "$d" "Share descriptor must be a regular non-symlink file."
id=$(new_id); d=$(share "$id" 1); rm "$d"; mkfifo "$d"
row "$d" "Share descriptor must be a regular non-symlink file."
id=$(new_id); d=$(share "$id" 1); mkdir -p "$TR/sub"; mv "$d" "$TR/sub/"
row "$TR/sub/$id.zelnorselect-share" 'Share descriptor must reside strictly inside Lightroom\Transfers.'
id=$(new_id); d=$(share "$id" 1); head -c $((65537 - $(stat -c %s "$d"))) /dev/zero | tr '\0' ' ' >>"$d"
row "$d" "Share descriptor exceeds maximum allowed size."
id=$(new_id); d=$(share "$id" 1); sed -i 's/"version":1/"version":2/' "$d"
row "$d" "Unsupported share descriptor version: 2"
id=$(new_id); d=$(share "$id" 1); sed -i "s/\"id\":/\"id\":\"$id\",\"id\":/" "$d"
row "$d" "duplicate field \`id\`"
id=$(new_id); d=$(share "$id" 1); sed -i 's/,"count":1//' "$d"
row "$d" "missing field \`count\`"
id=$(new_id); d=$(share "$id" 1 share)
row "$d" "Share descriptor must end in .quillmar-share or .zelnorselect-share."
d=$(share "not-a-uuid" 1)
row "$d" "Share descriptor filename must be a valid UUID."
id=$(new_id); d=$(share "$id" 1); sed -i "s/\"id\":\"$id\"/\"id\":\"$(new_id)\"/" "$d"
row "$d" "Share descriptor id does not match filename UUID."
id=$(new_id); d=$(share "$id" 1); printf '{"id":"x"}\n' >"$TR/$id.ack"
row "$d" "This Lightroom share handoff has already been acknowledged."
id=$(new_id); d=$(share "$id" 1); mv "$EX/$id" "$T/elsewhere/$id"; ln -s "$T/elsewhere/$id" "$EX/$id"
row "$d" "Share export folder must be a regular non-symlink directory."
id=$(new_id); d=$(share "$id" 1); mkdir -p "$ROOT/exports/$id"; cp "$FX/a.jpg" "$ROOT/exports/$id/x.jpg"
sed -i "s|$EX/$id|$ROOT/exports/$id|" "$d"
row "$d" 'Share folder must match Lightroom\Exports\{uuid} exactly.'
id=$(new_id); d=$(share "$id" 1); cp "$FX/png.jpg" "$EX/$id/00002-x.jpg"
row "$d" "not a valid JPEG file (missing SOI marker)"
id=$(new_id); d=$(share "$id" 1); cp "$FX/zero.jpg" "$EX/$id/00002-x.jpg"
row "$d" "JPEG dimensions out of bounds (0x480)"
id=$(new_id); d=$(share "$id" 1); touch "$EX/$id/Thumbs.db"
row "$d" "Share export folder may contain only .jpg/.jpeg files."
id=$(new_id); d=$(share "$id" 1); mkfifo "$EX/$id/x.jpg"
row "$d" "Share export folder contains a symlink or non-regular entry."
id=$(new_id); d=$(share "$id" 1); mkdir "$EX/$id/sub.jpg"
row "$d" "Share export folder contains a symlink or non-regular entry."
id=$(new_id); d=$(share "$id" 1); ln -s "$FX/a.jpg" "$EX/$id/link.jpg"
row "$d" "Share export folder contains a symlink or non-regular entry."
id=$(new_id); d=$(share "$id" 0)
row "$d" "Share export folder contains no JPEG files."
id=$(new_id); d=$(share "$id" 0)
for ((i = 1; i <= 10001; i++)); do printf '\xff\xd8\xff\xc0\x00\x11\x08\x00\x18\x00\x20\x03' >"$EX/$id/$i.jpg"; done
row "$d" "Share export exceeds 10000 photos."
id=$(new_id); d=$(share "$id" 0); printf '\xff\xd8' >"$EX/$id/big.jpg"; truncate -s 20000000 "$EX/$id/big.jpg"
BIG_ROW=${#PATHS[@]}
row "$d" "JPEG missing valid SOF dimension header"
row "$TR/$(new_id).zelnorselect-share" "No such file or directory"

lines=()
for i in "${!PATHS[@]}"; do lines+=("$(read_line "$((i + 1))" "${PATHS[$i]}")"); done
ZS_AWAIT_SECONDS=60 call "${lines[@]}" "$(reg 999 "$FX/a.jpg")"
for i in "${!PATHS[@]}"; do
  expect "$((i + 1))" .err "$(jq -cn --arg w "${WANTS[$i]}" '$w')" "refusal row $((i + 1))"
done
expect 999 . '[1]' "a refused share registered an id"
[[ "$(acks)" == 1 ]] || fail "a refused share wrote an acknowledgement: $(acks)"
[[ "$(link_lines)" == 0 ]] || fail "a refused share linked a photo"

# The marker-free file is scanned to 16 MiB, not to its end.
if command -v strace >/dev/null; then
  printf '%s\n' "$(read_line 1 "${PATHS[$BIG_ROW]}")" >"$T/in.jsonl"
  strace -f -qq -e trace=openat,pread64,read,close -e signal=none -o "$T/strace.txt" "$I" <"$T/in.jsonl" >"$T/out.jsonl"
  grep -q 'JPEG missing valid SOF dimension header' "$T/out.jsonl" || fail "strace run: $(cat "$T/out.jsonl")"
  got=$(awk '
    /openat\(.*"big\.jpg"/ { split($0, a, "= "); fd = a[length(a)] + 0; on = 1; next }
    on && $0 ~ ("(pread64|read)\\(" fd ",") { split($0, a, "= "); n += a[length(a)] + 0 }
    on && $0 ~ ("close\\(" fd "\\)") { on = 0 }
    END { print n + 0 }' "$T/strace.txt")
  (( got > 0 && got <= 16777216 )) || fail "the sniffer read $got bytes of a 20 MB file"
fi

# --- accepted forms ----------------------------------------------------------------------------
id=$(new_id); d1=$(share "$id" 1); head -c $((65536 - $(stat -c %s "$d1"))) /dev/zero | tr '\0' ' ' >>"$d1"
id=$(new_id); d2=$(share "$id" 1); cp "$FX/c2.jpg" "$EX/$id/00001-IMG_1.jpg"
id=$(new_id); d3=$(share "$id" 1 ZELNORSELECT-SHARE)
id4=$(new_id); d4=$(share "$id4" 1); sed -i "s/\"id\":\"$id4\"/\"id\":\" ${id4^^} \"/" "$d4"
id=$(new_id); d5=$(share "$id" 1 quillmar-share); mv "$d5" "$TR/{$id}.quillmar-share"; d5="$TR/{$id}.quillmar-share"
mv "$EX/$id" "$EX/{$id}"; sed -i "s|$EX/$id|$EX/{$id}|" "$d5"
call "$(read_line 1 "$d1")" "$(read_line 2 "$d2")" "$(read_line 3 "$d3")" "$(read_line 4 "$d4")" "$(read_line 5 "$d5")"
for n in 1 2 3 4 5; do expect "$n" '.count' 1 "accepted form $n"; done
expect 4 .id "\" ${id4^^} \"" "the id text verbatim"
[[ "$(cat "$TR/{$id}.ack" 2>/dev/null)" == "{\"id\":\"$id\"}" ]] || fail "braced stem's ack"
[[ "$(cat "$TR/$id4.ack")" == "{\"id\":\" ${id4^^} \"}" && "$(tail -c 1 "$TR/$id4.ack" | od -An -tx1)" == " 0a" ]] ||
  fail "ack of a spaced id: $(cat "$TR/$id4.ack")"

# --- a share taken -----------------------------------------------------------------------------
SID=$(new_id)
S=$(share "$SID" 0)
cp "$FX/a.jpg" "$EX/$SID/B.jpg"; cp "$FX/c2.jpg" "$EX/$SID/a.jpg"; cp "$FX/a.jpg" "$EX/$SID/c.JPEG"
sed -i "s/\"id\":\"$SID\"/\"id\":\"${SID^^}\"/" "$S"
call "$(read_line 1 "$S")" '{"id":2,"cmd":"get_photo_details","args":{"fileId":2,"fullRaw":false}}' "$(read_line 3 "$S")"
expect 1 '[.id, .folder, .count, (.photos | length)]' "[\"${SID^^}\",\"$EX/$SID\",3,3]" "share answer"
expect 1 '[.photos[].fileName]' '["a.jpg","B.jpg","c.JPEG"]' "sorted by lower-case name"
expect 1 '[.photos[] | [.isRaw, .rating, .picked, .copied]] | unique' '[[false,0,false,false]]' "photo marks"
expect 1 '[.photos[].fileId]' '[1,2,3]' "registered ids"
expect 1 '.photos[0] | [.displayPath, .sizeBytes]' "[\"$EX/$SID/a.jpg\",$(stat -c %s "$FX/c2.jpg")]" "entry"
expect 2 '[.width, .height]' '[32,24]' "details of a registered share photo"
expect 3 .err '"This Lightroom share handoff has already been acknowledged."' "second read"
[[ "$(cat "$TR/$SID.ack")" == "{\"id\":\"${SID^^}\"}" && "$(wc -c <"$TR/$SID.ack")" == $((${#SID} + 10)) ]] ||
  fail "ack bytes: $(cat "$TR/$SID.ack")"
ls "$TR" | grep -q 'tmp-' && fail "a temporary was left: $(ls "$TR")"

# --- the pending list --------------------------------------------------------------------------
rm -rf "$TR" && mkdir -p "$TR"
P1=$(new_id); P2=$(new_id); P3=$(new_id); P4=$(new_id)
for p in "$P1" "$P2" "$P3" "$P4"; do share "$p" 1 >/dev/null; done
touch -d '2024-01-03' "$TR/$P1.zelnorselect-share"; touch -d '2024-01-01' "$TR/$P2.zelnorselect-share"
touch -d '2024-01-02' "$TR/$P3.zelnorselect-share"; touch -d '2024-01-01' "$TR/$P4.zelnorselect-share"
mv "$TR/$P3.zelnorselect-share" "$TR/$P3.QUILLMAR-SHARE"
printf '' >"$TR/$P4.ack"
mkdir "$TR/$(new_id).zelnorselect-share"; ln -s "$TR/$P1.zelnorselect-share" "$TR/$(new_id).zelnorselect-share"
touch "$TR/nothex.zelnorselect-share"
call '{"id":1,"cmd":"list_pending_lightroom_shares_cmd","args":{}}' "$(read_line 2 "$TR/$P2.zelnorselect-share")" \
  '{"id":3,"cmd":"list_pending_lightroom_shares_cmd","args":{}}'
expect 1 . "[\"$TR/$P2.zelnorselect-share\",\"$TR/$P3.QUILLMAR-SHARE\",\"$TR/$P1.zelnorselect-share\"]" "pending, oldest first"
expect 3 . "[\"$TR/$P3.QUILLMAR-SHARE\",\"$TR/$P1.zelnorselect-share\"]" "a taken share is not pending"

# --- two reads at once: the acknowledgement decides ---------------------------------------------
CID=$(new_id); C=$(share "$CID" 2)
ZS_FAULTS="share_ack=wait:$T/go@1" open_invoke
send "$(read_line 1 "$C")"; send "$(read_line 2 "$C")"
IFS= read -r -t 60 first <&"${CI[0]}" || fail "no first answer"
touch "$T/go"
IFS= read -r -t 60 second <&"${CI[0]}" || fail "no second answer"
OUT="$first"$'\n'"$second"$'\n'
ask "$(reg 3 "$FX/a.jpg")"
close_invoke
[[ "$(jq -r 'select(.id < 3) | if has("ok") then "ok \(.ok.count)" else .err end' <<<"$OUT" | sort | tr '\n' '|')" == \
  "This Lightroom share handoff has already been acknowledged.|ok 2|" ]] || fail "two reads: $OUT"
expect 3 . '[3]' "the losing read registered ids"

# --- a file swapped after its test is refused with that test's text -----------------------------
# held_read POINT DESCRIPTOR SWAP...: the read waits at POINT until the swap is done.
held_read() {
  local point="$1" desc="$2" n
  shift 2
  rm -f "$T/go"
  ZS_FAULTS="$point=wait:$T/go" open_invoke
  send "$(read_line 1 "$desc")"
  for n in $(seq 2 400); do
    ask "{\"id\":$n,\"faults\":\"rebase\"}"
    [[ "$(ok "$n" | jq -r --arg p "$point" '.[$p] // 0')" -gt 0 ]] && break
    sleep 0.05
  done
  "$@"
  touch "$T/go"
  await 1
  close_invoke
}
swap_for_copy() { cp "$1" "$1.new" && mv "$1.new" "$1"; }
id=$(new_id); d=$(share "$id" 1)
held_read share_descriptor_open "$d" swap_for_copy "$d"
expect 1 .err '"Share descriptor must be a regular non-symlink file."' "a descriptor replaced after its test"
id=$(new_id); d=$(share "$id" 1)
held_read share_jpeg_open "$d" ln -sf "$FX/a.jpg" "$EX/$id/00001-IMG_1.jpg"
expect 1 .err '"Share export folder contains a symlink or non-regular entry."' "a JPEG replaced by a link after its test"
id=$(new_id); d=$(share "$id" 1)
held_read share_jpeg_open "$d" swap_for_copy "$EX/$id/00001-IMG_1.jpg"
expect 1 .err '"Share export folder contains a symlink or non-regular entry."' "a JPEG replaced after its test"
[[ ! -e "$TR/$id.ack" ]] || fail "a swapped share was acknowledged"
swap_folder() { mv "$1" "$1.old" && mkdir "$1" && cp "$FX/a.jpg" "$1/x.jpg"; }
id=$(new_id); d=$(share "$id" 1)
held_read share_folder_open "$d" swap_folder "$EX/$id"
expect 1 .err '"Share export folder must be a regular non-symlink directory."' "an export folder replaced after its test"

# --- sources ------------------------------------------------------------------------------------
SRC="$T/src"
mkdir -p "$SRC/dir.cr2"
for f in a.cr2 b.nef notes.txt c.jpg; do printf x >"$SRC/$f"; done
ln -s "$SRC/a.cr2" "$SRC/link.cr2"
LID=$(new_id); L=$(share "$LID" 9)
n() { printf '%05d-IMG_%d.jpg' "$1" "$1"; }
jq -cn --arg s "$SRC" --arg n1 "$(n 1)" --arg n2 "$(n 2)" --arg n3 "$(n 3)" --arg n4 "$(n 4)" --arg n5 "$(n 5)" \
  --arg n6 "$(n 6)" --arg n7 "$(n 7)" --arg n8 "$(n 8)" --arg n9 "$(n 9)" \
  '{($n1): "\($s)/a.cr2", ($n2): "src/b.nef", ($n3): "//x/y.jpg", ($n4): "\($s)/notes.txt", ($n5): "\($s)/dir.cr2",
    ($n6): "\($s)/link.cr2", ($n7): "\($s)/gone.cr2", ($n8 | ascii_upcase): "\($s)/b.nef", ($n9): "\($s)/c.jpg"}' \
  >"$TR/$LID.sources.json"
before=$(link_lines)
call "$(read_line 1 "$L")"
expect 1 '.count' 9 "sources share"
[[ $(( $(link_lines) - before )) == 2 ]] || fail "sources links: $(grep Lightroom "$LINKS")"
grep -q "$SRC/a.cr2"$'\t'".*$EX/$LID/$(n 1)"$'\t'"Lightroom" "$LINKS" || fail "a.cr2 link: $(cat "$LINKS")"
grep -q "$SRC/c.jpg"$'\t'".*$EX/$LID/$(n 9)"$'\t'"Lightroom" "$LINKS" || fail "c.jpg link: $(cat "$LINKS")"

# The sources file's bounds: exactly 16 MiB is read, anything more or else is ignored.
src_share() { # tail-bytes-after-object pad-to value → descriptor
  local id; id=$(new_id)
  local d; d=$(share "$id" 1)
  printf '{"%s":%s}%s' "$(n 1)" "$3" "$1" >"$TR/$id.sources.json"
  if [[ -n "$2" ]]; then head -c $(($2 - $(stat -c %s "$TR/$id.sources.json"))) /dev/zero | tr '\0' ' ' >>"$TR/$id.sources.json"; fi
  echo "$d"
}
declare -a SRC_ROWS=(
  "|16777216|\"$SRC/a.cr2\"|1"
  "|16777217|\"$SRC/a.cr2\"|0"
  "x||\"$SRC/a.cr2\"|0"
  "||7|0"
)
lines=(); wants=()
for i in "${!SRC_ROWS[@]}"; do
  IFS='|' read -r tailb pad value want <<<"${SRC_ROWS[$i]}"
  lines+=("$(read_line "$((i + 1))" "$(src_share "$tailb" "$pad" "$value")")"); wants+=("$want")
done
for i in "${!lines[@]}"; do
  before=$(link_lines)
  call "${lines[$i]}"
  expect "$((i + 1))" '.count' 1 "sources row $((i + 1)) answers its photo"
  [[ $(( $(link_lines) - before )) == "${wants[$i]}" ]] || fail "sources row $((i + 1)): links"
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lightroom share: ok"
