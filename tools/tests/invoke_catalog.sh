#!/usr/bin/env bash
# Catalog opening, the folder tree commands, session history, versions and the
# folder watcher through zs-invoke.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
TOOL="$ZS_BIN/zs-tool"

# --- 1. listing -------------------------------------------------------------
F="$T/F"
mkdir -p "$F/sub"
for n in IMG_10.JPG IMG_2.JPG IMG_2.CR3 a.nef a.cr2 a.jpg img_7.jpg IMG_7.CR3 .h.jpg notes.txt; do
  printf '%s' "$n" >"$F/$n"
done
call "$(cmd 1 open_catalog "{\"path\":\"$F\"}")" "$(cmd 2 open_catalog "{\"path\":\"$F/img_7.jpg\"}")" \
  "$(cmd 3 open_catalog "{\"path\":\"$F/notes.txt\"}")" "$(cmd 4 open_catalog "{\"path\":\"$T/empty-none\"}")"
expect 1 '[.photos[].fileName]' '["a.cr2","a.nef","IMG_2.CR3","IMG_7.CR3","IMG_10.JPG"]' "names"
expect 1 '.selectedIndex' '0' "folder index"
expect 1 '[.directory, .folderName]' "[\"$F\",\"F\"]" "directory"
want_total=$(( $(stat -c %s "$F/a.cr2" "$F/a.nef" "$F/IMG_2.CR3" "$F/IMG_7.CR3" "$F/IMG_10.JPG" | paste -sd+) ))
expect 1 '.totalSizeBytes' "$want_total" "total"
expect 1 '[.photos[] | keys_unsorted] | unique' \
  '[["fileId","fileName","displayPath","isRaw","sizeBytes","mtimeSecs","versionKey","rating","picked","copied"]]' "keys"
vk="$(stat -c '%Y' "$F/a.cr2")_$(stat -c '%y' "$F/a.cr2" | sed -E 's/.*\.([0-9]+) .*/\1/' | sed -E 's/^0+([0-9])/\1/')_$(stat -c %s "$F/a.cr2")"
expect 1 '.photos[0].versionKey' "\"$vk\"" "version key"
expect 1 '.photos[0] | [.displayPath, .isRaw, .mtimeSecs]' "[\"$F/a.cr2\",true,$(stat -c %Y "$F/a.cr2")]" "entry"
expect 2 '[.selectedIndex, .photos[.selectedIndex].fileName]' '[3,"IMG_7.CR3"]' "jpeg selects raw"
expect 3 '[.selectedIndex, .photos[-1].fileName, .photos[-1].isRaw, (.photos | length)]' '[5,"notes.txt",false,6]' \
  "text file last"
expect 2 '[.photos[].fileId] == ([.photos[].fileId] | sort)' 'true' "ids"
[[ "$(ok 1 | jq -c '[.photos[].fileId]')" == "$(ok 2 | jq -c '[.photos[].fileId]')" ]] || fail "reopen keeps ids"
expect 4 '.' '{"err":"No such file or directory"}' "missing path"
mkdir -p "$T/E"
call "$(cmd 1 open_catalog "{\"path\":\"$T/E\"}")"
expect 1 '[.photos, .selectedIndex, .totalSizeBytes]' '[[],0,0]' "empty folder"

# --- 4. errors --------------------------------------------------------------
call "$(cmd 1 open_catalog '{}')" "$(cmd 2 list_subfolders "{\"path\":\"$F/a.nef\"}")" \
  "$(cmd 3 folder_covers "{\"path\":\"$T/none\"}")"
expect 1 '.' '{"err":"invalid args `path` for command `open_catalog`: command open_catalog missing required key path"}' \
  "missing key"
expect 2 '.' '{"err":"Not a directory"}' "subfolders of a file"
expect 3 '.' '{"err":"No such file or directory"}' "covers of nothing"

# Trim: 50,010 ids elsewhere; the opening leaves 50,000 and drops the smallest.
G="$T/G"
mkdir -p "$G"
reg="$(jq -cn --arg g "$G" '{id: 1, register: [range(50010) | "\($g)/p\(.).jpg"]}')"
call "$reg" "$(cmd 2 open_catalog "{\"path\":\"$F\"}")" "$(cmd 3 related_versions '{"fileId":10}')" \
  "$(cmd 4 related_versions '{"fileId":11}')" "$(cmd 5 related_versions '{"fileId":50010}')"
expect 2 '[.photos[].fileId] | min' '50011' "the folder's new ids"
expect 3 '.' '{"err":"Unknown photo"}' "id 10 trimmed"
expect 4 '.' '[]' "id 11 kept"
expect 5 '.' '[]' "id 50010 kept"
# The folder's ids survive a trim that would otherwise reach them.
reg2="$(jq -cn --arg g "$G" --arg f "$F" '{id: 1, register: ([$f + "/a.cr2"] + [range(50010) | "\($g)/p\(.).jpg"])}')"
call "$reg2" "$(cmd 2 open_catalog "{\"path\":\"$F\"}")" "$(cmd 3 related_versions '{"fileId":12}')" \
  "$(cmd 4 related_versions '{"fileId":13}')"
expect 2 '.photos[0] | [.fileName, .fileId]' '["a.cr2",1]' "folder id kept"
expect 3 '.' '{"err":"Unknown photo"}' "id 12 trimmed"
expect 4 '.' '[]' "id 13 kept"

# --- 2. marks and copies ----------------------------------------------------
call "$(cmd 1 open_catalog "{\"path\":\"$F\"}")" "$(cmd 2 set_rating '{"fileIds":[2],"rating":4}')" \
  "$(cmd 3 set_picked '{"fileIds":[2],"picked":true}')" "$(cmd 4 open_catalog "{\"path\":\"$F\"}")"
expect 1 '.photos[1] | [.fileId, .rating, .picked]' '[2,0,false]' "no marks yet"
expect 4 '.photos[1] | [.fileId, .rating, .picked]' '[2,4,true]' "marks on reopen"
call "$(cmd 1 open_catalog "{\"path\":\"$F\"}")"
expect 1 '.photos[1] | [.fileName, .rating, .picked]' '["a.nef",4,true]' "marks in a new run"
R="$("$TOOL" data-root | jq -r .dataRoot)"
D="$T/D"
mkdir -p "$D"
printf x >"$D/a.nef"
"$TOOL" copyhist record --root "$R" "$F/a.nef" "$D" "$D/a.nef" >/dev/null || fail "copy record"
call "$(cmd 1 get_settings '{}')"
settings="$(ok 1 | jq -c --arg k "$F" --arg d "$D" '.copyDestinationsByFolder = {($k): $d}')"
call "$(jq -cn --argjson s "$settings" '{id: 1, cmd: "save_settings", args: {settings: $s}}')"
call "$(cmd 1 open_catalog "{\"path\":\"$F/\"}")"
expect 1 '[.photos[] | select(.copied) | .fileName]' '["a.nef"]' "copied flag"
rm "$D/a.nef"
call "$(cmd 1 open_catalog "{\"path\":\"$F\"}")"
expect 1 '[.photos[] | select(.copied)] | length' '0' "copy deleted"

# --- 5. browsing ------------------------------------------------------------
B="$T/B"
mkdir -p "$B/2" "$B/10" "$B/1a" "$B/.git" "$B/d/.x" "$T/target/inner"
ln -s "$T/target" "$B/link"
printf x >"$B/file"
ln -s "$B/file" "$B/flink"
call "$(cmd 1 list_subfolders "{\"path\":\"$B\"}")" "$(cmd 2 check_paths_exist "{\"paths\":[\"$B/file\",\"$B/none\",\"$B/2\",\"$B/link\"]}")"
expect 1 '[.[].name]' '["1a","2","10","d","link"]' "subfolder order"
expect 1 '[.[].kind] | unique' '["folder"]' "kind"
expect 1 '[.[].path]' "[\"$B/1a\",\"$B/2\",\"$B/10\",\"$B/d\",\"$B/link\"]" "paths"
expect 1 '[.[] | select(.name == "d" or .name == "link") | .hasChildren]' '[false,true]' "hasChildren"
expect 2 '.' '[false,false,true,true]' "check_paths_exist"
call "$(cmd 1 list_subfolders "{\"path\":\"$B/./\"}")"
expect 1 '.[0].path' "\"$B/./1a\"" "given text joined unresolved"

H="$T/h2"
mkdir -p "$H/Pictures" "$H/Downloads"
OUT="$(printf '%s\n' "$(cmd 1 list_root_folders '{}')" | HOME="$H" XDG_CONFIG_HOME="$H/.config" "$I")"
expect 1 '[.[:3][] | [.name, .kind]]' '[["Pictures","quick"],["Downloads","quick"],["h2","quick"]]' "quick folders"
expect 1 '[.[3] | .path, .kind]' '["/","drive"]' "first drive"

# --- 6. covers --------------------------------------------------------------
C="$T/C"
for i in $(seq -w 1 60); do mkdir -p "$C/s$i"; done
for i in $(seq 1 300); do : >"$C/s01/p$i.jpg"; done
for i in $(seq 1 247); do : >"$C/s02/n$i.txt"; done
: >"$C/s02/x1.jpg"; : >"$C/s02/x2.nef"; : >"$C/s02/x3.png"
mkdir -p "$C/s03/dir.jpg"; ln -s "$C/s01/p1.jpg" "$C/s03/l.jpg"; : >"$C/s03/.hidden.jpg"
call "$(cmd 1 folder_covers "{\"path\":\"$C\"}")"
expect 1 'length' '60' "60 items"
expect 1 '[.[48:][] | .[2:]] | unique' '[[null,null]]' "last 12 unscanned"
expect 1 '.[0] | [.[0], (.[2] | length), .[3]]' '["s01",2,null]' "300 photos"
expect 1 '.[1][3]' '3' "250 entries, 3 photos"
expect 1 '.[2][3]' '1' "links and folders are not photos, dot names are"
expect 1 '.[59] | [.[0], .[1]]' "[\"s60\",\"$C/s60\"]" "name and path"
cover_vk="$(ok 1 | jq -r '.[2][2][1]')"
want_vk="$(stat -c '%Y' "$C/s03/.hidden.jpg")_$(stat -c '%y' "$C/s03/.hidden.jpg" | sed -E 's/.*\.([0-9]+) .*/\1/' | sed -E 's/^0+([0-9])/\1/')_0"
[[ "$cover_vk" == "$want_vk" ]] || fail "cover version key: $cover_vk, want $want_vk"
if command -v strace >/dev/null; then
  printf '%s\n' "$(cmd 1 folder_covers "{\"path\":\"$C\"}")" >"$T/in.jsonl"
  strace -f -qq -e trace=openat -o "$T/strace.txt" "$I" <"$T/in.jsonl" >/dev/null
  if grep -E "\"$C/s[0-9]+/[^\"]+\"" "$T/strace.txt" | grep -v O_DIRECTORY | grep -q .; then fail "covers opened a photo"; fi
fi

# --- 7. session history -----------------------------------------------------
L="$R/photo-links-v1.tsv"
mkdir -p "$R"
{
  for i in $(seq 1 250); do printf 'i%d\t/elsewhere/o%d.nef\tj%d\t%s/n%d.nef\tMove\t%d\n' "$i" "$i" "$i" "$F" "$i" "$((1000 + i))"; done
  printf 'a\t%s/x.nef\tb\t/g/x\tCopy\n' "$F"
  printf 'a\t%s/g.jpg\tb\tasset_1\tGallery\t9999\n' "$F"
} >"$L"
call "$(cmd 1 session_history "{\"folder\":\"$F\"}")"
expect 1 'split("\n") | length' '200' "200 lines"
expect 1 'split("\n")[0]' '"9999\tGallery · g.jpg"' "gallery line first"
expect 1 'split("\n")[1]' "\"1250\\tMove · o250.nef → $F/n250.nef\"" "newest move"
expect 1 'endswith("\n")' 'false' "no final line feed"
call --no-data-root "$(cmd 1 session_history "{\"folder\":\"$F\"}")"
expect 1 '.' '""' "no data root"

# --- 8 (versions) -----------------------------------------------------------
V="$T/V"
mkdir -p "$V/Edited"
printf one >"$V/shot.jpg"
printf two >"$V/Edited/shot-edited.jpg"
call "$(jq -cn --arg a "$V/shot.jpg" --arg b "$V/Edited/shot-edited.jpg" '{id: 1, register: [$a, $b]}')" \
  "$(cmd 2 related_versions '{"fileId":1}')" "$(cmd 3 related_versions '{"fileId":99}')" \
  "$(cmd 4 decide_version '{"fileId":1,"otherId":99,"token":"x","accept":true}')" \
  "$(cmd 5 decide_version '{"fileId":99,"otherId":1,"token":"x","accept":true}')"
expect 2 'length' '1' "one proposal"
expect 2 '.[0] | [.[0], (.[1] | startswith("Candidate:")), .[2], .[4]]' \
  "[\"$V/Edited/shot-edited.jpg\",true,true,\"Similar filename\"]" "proposal"
expect 3 '.' '{"err":"Unknown photo"}' "unknown photo"
expect 4 '.' '{"err":"Unknown version"}' "unknown version"
expect 5 '.' '{"err":"Unknown photo"}' "unknown photo first"
token="$(ok 2 | jq -r '.[0][1] | ltrimstr("Candidate:")')"
call "$(jq -cn --arg a "$V/shot.jpg" --arg b "$V/Edited/shot-edited.jpg" '{id: 1, register: [$a, $b]}')" \
  "$(jq -cn --arg t "stale$token" '{id: 2, cmd: "decide_version", args: {fileId: 1, otherId: 2, token: $t, accept: false}}')" \
  "$(jq -cn --arg t "$token" '{id: 3, cmd: "decide_version", args: {fileId: 1, otherId: 2, token: $t, accept: false}}')"
expect 2 '.' 'false' "stale token"
expect 3 '.' 'true' "ignored"
call "$(jq -cn --arg a "$V/shot.jpg" '{id: 1, register: [$a]}')" "$(cmd 2 related_versions '{"fileId":1}')"
expect 2 '.' '[]' "ignored pair not proposed again"
call --no-data-root "$(jq -cn --arg a "$V/shot.jpg" --arg b "$V/Edited/shot-edited.jpg" '{id: 1, register: [$a, $b]}')" \
  "$(jq -cn --arg t "$token" '{id: 2, cmd: "decide_version", args: {fileId: 1, otherId: 2, token: $t, accept: true}}')"
expect 2 '.' 'false' "no data root"

# --- 10. watcher ------------------------------------------------------------
W="$T/W"
mkdir -p "$W/sub"
coproc ZI { "$I"; }
send() { printf '%s\n' "$1" >&"${ZI[1]}"; }
# events SECONDS: the event lines that arrive within SECONDS.
events() {
  local line out="" end=$((SECONDS + $1))
  while ((SECONDS < end)); do
    if IFS= read -r -t 0.2 line <&"${ZI[0]}"; then
      [[ "$line" == '{"event":'* ]] && out+="$line"$'\n'
    fi
  done
  printf '%s' "$out"
}
# A pipe nobody writes to: read -t on it naps without forking, so a loaded
# machine cannot stretch the gaps of the burst past the quiet period.
exec {NAP}<> <(:)
nap() { read -r -t "$1" -u "$NAP" _ || true; }
send "$(cmd 1 watch_folder "{\"path\":\"$W/\"}")"
send "$(cmd 2 watch_folder "{\"path\":\"$W/sub/../nothing.txt\"}")"
# Both watches stand once the second answer is in (slow under sanitizers).
reply=""
while IFS= read -r -t 60 line <&"${ZI[0]}"; do
  [[ "$line" == '{"id":2,'* ]] && { reply="$line"; break; }
done
[[ "$reply" == '{"id":2,"ok":null}' ]] || fail "watching a file: $reply"
# A burst of 2 s, four times the quiet period: short, so that a loaded machine
# is unlikely to stall the writer for a whole quiet period inside it.
for i in $(seq 1 40); do
  ((i > 1)) && nap 0.05
  : >"$W/IMG_$i.JPG"
done
# Taken right after the last change, without a fork (microseconds).
last=${EPOCHREALTIME/./}
first=""
if IFS= read -r -t 3 first <&"${ZI[0]}"; then
  waited=$(((${EPOCHREALTIME/./} - last) / 1000))
  ((waited >= 480)) || fail "event after ${waited} ms, before the quiet period"
fi
[[ "$first" == "{\"event\":\"folder-changed\",\"payload\":$(jq -cn --arg p "$W/" '$p')}" ]] ||
  fail "payload: $first"
got="$(events 2)"
[[ -z "$got" ]] || fail "one event for a burst, then: $got"
: >"$W/.korvid-cache"; : >"$W/.korvid-cache-journal"; : >"$W/x.partial"
: >"$W/sub/inner.jpg"
got="$(events 2)"
[[ -z "$got" ]] || fail "own files and subfolder contents: $got"
: >"$W/.korvid-paste-1.partial"
mv "$W/.korvid-paste-1.partial" "$W/IMG_1.JPG"
got="$(events 2)"
[[ "$(grep -c folder-changed <<<"$got")" == 1 ]] || fail "paste rename: $got"
mkdir "$W/newsub"
got="$(events 2)"
[[ "$(grep -c folder-changed <<<"$got")" == 1 ]] || fail "new subfolder: $got"
: >"$W/a1"; sleep 2.5; : >"$W/a2"
got="$(events 2)"
[[ "$(grep -c folder-changed <<<"$got")" == 2 ]] || fail "two changes 2.5 s apart: $got"
exec {ZI[1]}>&-
wait "$ZI_PID" 2>/dev/null

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "invoke_catalog: ok"
