#!/usr/bin/env bash
# The RAW thumbnail registration (flags and switch), the default-apps commands
# and the folder context menu, run from copies of zelnor-select and zs-invoke
# beside a provider file written here; the store read through zs-tool reg.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
TOOL="$ZS_BIN/zs-tool"
mkdir -p "$T/bin"
cp "$ZS_BIN/zelnor-select" "$ZS_BIN/zs-invoke" "$T/bin/"
head -c 8192 /dev/urandom >"$T/bin/libzs_thumbnails.so"
Z="$T/bin/zelnor-select" I="$T/bin/zs-invoke"
export ZS_TEST_SET="notify_log=$T/notify"
HIVE="$XDG_CONFIG_HOME/zelnor-select/registry/HKCU.json"
ENTRY="$XDG_DATA_HOME/thumbnailers/zelnor-select-raw.thumbnailer"
CLSID='{39734BD4-5283-4575-91CA-0D5CEF2B9E57}'
K="Software\\Classes\\CLSID\\$CLSID" S="Software\\Classes\\CLSID\\$CLSID\\InprocServer32"
SWITCH='Software\ZelnorSelect\Explorer'
EXTS=(.raf .nef .nrw .cr2 .cr3 .crw .arw .srf .sr2 .dng .orf .ori .rw2 .raw .pef .ptx .rwl .srw .3fr .fff .iiq .kdc
  .dcr .mos .mrw .erf .x3f .mef .mdc)
UUID='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'
handler() { printf 'Software\\Classes\\%s\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}' "$1"; }
get() { "$TOOL" reg get "$@" | jq -r 'if . == null then "<none>" else . end'; }
set_value() { "$TOOL" reg set "$@" >/dev/null || fail "reg set $*"; }
has_key() { "$TOOL" reg dump | jq -en --arg k "$1" 'input | any(.[]; (.key | ascii_downcase) == ($k | ascii_downcase))' >/dev/null; }
notes() { if [[ -f "$T/notify" ]]; then wc -l <"$T/notify"; else echo 0; fi; }
flag() { env -u DISPLAY -u WAYLAND_DISPLAY "$Z" "$1" 2>&1; }
handlers_owned() { local n=0 e; for e in "${EXTS[@]}"; do [[ "$(get "$(handler "$e")")" == "$CLSID" ]] && n=$((n + 1)); done; echo $n; }
# raw FLAGS... -- LINES...: zs-invoke's whole output (answers and opener lines) in RAW.
raw() {
  local flags=()
  while [[ "$1" != -- ]]; do flags+=("$1"); shift; done
  shift
  RAW="$(printf '%s\n' "$@" | "$I" "${flags[@]}")"
}
opened() { jq -r 'select(has("opened")) | .opened' <<<"$RAW" | tr '\n' ' '; }
fresh_store() { rm -rf "$XDG_CONFIG_HOME" "$T/root/Explorer" "$ENTRY" "$T/notify"; }

# ---- flags
out="$(flag --install-raw-thumbnails)"; rc=$?
[[ $rc == 0 && -z "$out" ]] || fail "install: rc $rc, output '$out'"
copy="$(get "$S")"
[[ "$copy" =~ ^$T/root/Explorer/zs_thumbnails-$UUID\.so$ ]] || fail "registered copy $copy"
cmp -s "$copy" "$T/bin/libzs_thumbnails.so" || fail "the copy differs from the provider"
[[ "$(get "$S" ThreadingModel)" == Apartment ]] || fail "threading model"
[[ "$(get "$K")" == "Zelnor Select RAW thumbnails" ]] || fail "class name"
[[ "$(handlers_owned)" == 29 ]] || fail "handlers: $(handlers_owned) of 29"
[[ "$(notes)" == 1 ]] || fail "notifications after install: $(notes)"
[[ -e "$T/root/marks.sqlite" ]] && fail "registration opened the marks store"
[[ -z "$(ls -A "$XDG_CACHE_HOME" 2>/dev/null)" && -z "$(ls -A "$XDG_RUNTIME_DIR")" ]] || fail "registration left cache or runtime files"
[[ -f "$ENTRY" ]] || fail "no thumbnailer entry"
out="$(flag --uninstall-raw-thumbnails)"; rc=$?
[[ $rc == 0 && -z "$out" ]] || fail "uninstall: rc $rc, output '$out'"
has_key "$K" && fail "class key left after uninstall"
[[ -e "$copy" || -e "$ENTRY" ]] && fail "copy or entry left after uninstall"
[[ "$(handlers_owned)" == 0 ]] || fail "handlers left after uninstall"
for f in --install-raw-thumbnails --uninstall-raw-thumbnails; do
  out="$(env -u DISPLAY -u HOME -u XDG_DATA_HOME -u QUILLMAR_GALLERY_WORK_ROOT "$Z" "$f" 2>&1)"; rc=$?
  [[ $rc == 1 && -z "$out" ]] || fail "$f without a data root: rc $rc, output '$out'"
done

# ---- copies
flag --install-raw-thumbnails >/dev/null
first="$(get "$S")"
flag --install-raw-thumbnails >/dev/null
[[ "$(get "$S")" == "$first" && "$(ls "$T/root/Explorer" | wc -l)" == 1 ]] || fail "second install did not reuse the copy"
echo keep >"$T/root/Explorer/unrelated.txt"
head -c 64 /dev/urandom >>"$T/bin/libzs_thumbnails.so"
flag --install-raw-thumbnails >/dev/null || fail "install after the provider changed"
second="$(get "$S")"
[[ "$second" != "$first" && "$second" =~ zs_thumbnails-$UUID\.so$ ]] || fail "changed provider kept $second"
[[ -e "$first" ]] && fail "the replaced copy was left"
[[ -e "$T/root/Explorer/unrelated.txt" ]] || fail "an unrelated file was swept"
cmp -s "$second" "$T/bin/libzs_thumbnails.so" || fail "new copy differs"
mkdir -p "$T/x"
for seeded in "$T/x/zs_thumbnails-0b7c3c43-5d8e-4c1e-9a53-5a8e0a7f4c11.so" "$T/root/Explorer/foo.so"; do
  echo foreign >"$seeded"
  set_value "$S" "" "$seeded"
  flag --install-raw-thumbnails >/dev/null || fail "install over $seeded"
  now="$(get "$S")"
  [[ "$now" != "$seeded" && "$now" =~ ^$T/root/Explorer/zs_thumbnails-$UUID\.so$ ]] || fail "$seeded not replaced: $now"
  [[ "$(cat "$seeded" 2>/dev/null)" == foreign ]] || fail "$seeded was touched"
done

# ---- handlers of other programs
flag --uninstall-raw-thumbnails >/dev/null
set_value "$(handler .nef)" "" "{OTHER}"
flag --install-raw-thumbnails >/dev/null
[[ "$(get "$(handler .nef)")" == "{OTHER}" && "$(handlers_owned)" == 28 ]] || fail "enable took .nef's handler"
flag --uninstall-raw-thumbnails >/dev/null
[[ "$(get "$(handler .nef)")" == "{OTHER}" ]] || fail "disable removed .nef's handler"
jq -n --args '[$ARGS.positional[] | {key: ., values: {"": {type: "REG_SZ", data: "{OTHER}"}}}]' \
  $(for e in "${EXTS[@]}"; do handler "$e"; echo; done) >"$T/others.json"
"$TOOL" reg seed "$T/others.json" >/dev/null || fail "seed 29 handlers"
call "$(cmd 1 raw_explorer_thumbnails '{"enable":true}')"
expect 1 . '{"err":"Could not change RAW thumbnail registration"}' "enable with every handler taken"
[[ "$(get "$K")" == "Zelnor Select RAW thumbnails" && -f "$(get "$S")" ]] || fail "class and copy after the failed check"

# ---- the switch
fresh_store
call "$(cmd 1 raw_explorer_thumbnails '{"enable":true}')" "$(cmd 2 raw_explorer_thumbnails '{}')"
expect 1 . true "switch on"
expect 2 . true "report after switching on"
copy="$(get "$S")"
call "$(cmd 1 raw_explorer_thumbnails '{"enable":false}')"
expect 1 . false "switch off"
has_key "$K" && fail "class tree left after switching off"
[[ -e "$copy" || -e "$ENTRY" ]] && fail "copy or entry left after switching off"
[[ "$(get "$SWITCH" RawThumbnailsDisabled)" == 1 ]] || fail "switch value not written"
[[ "$(handlers_owned)" == 0 ]] || fail "our handler values left"
has_key "$(handler .raf)" || fail "handler keys were removed with their values"
before="$(md5sum <"$HIVE")"
out="$(flag --install-raw-thumbnails)"; rc=$?
[[ $rc == 0 && -z "$out" && "$(md5sum <"$HIVE")" == "$before" ]] || fail "install while switched off changed the store"
call "$(cmd 1 raw_explorer_thumbnails '{}')"
expect 1 . false "report while switched off"
[[ "$(md5sum <"$HIVE")" == "$before" ]] || fail "a report changed the store"
for v in " 1" true 0; do
  set_value "$SWITCH" RawThumbnailsDisabled "$v"
  flag --install-raw-thumbnails >/dev/null || fail "install with switch '$v'"
  [[ "$(handlers_owned)" == 29 ]] || fail "switch '$v' blocked the install"
  flag --uninstall-raw-thumbnails >/dev/null
done

# ---- default apps
fresh_store
call "$(cmd 1 get_default_app_extensions '{}')"
want='[".jpg",".jpeg",".jpe",".png",".tif",".tiff",".heic",".heif",".avif",".webp",".bmp",".gif",".jxl"'
want+="$(printf ',"%s"' "${EXTS[@]}")]"
expect 1 . "$want" "offered extensions"
apply='{"extensions":["JPG"," .Jpg ","nef","..jpg",".jp g",".psd",".exe"],"folderContextMenu":null,"openSettings":true}'
raw --opener-log -- "$(cmd 1 apply_default_apps_cmd "$apply")"
[[ "$(jq -c 'select(.id == 1) | .ok' <<<"$RAW")" == '{"registered":2,"alreadyDefault":0,"autoClaimed":2,"needsSettings":0,"folderContextMenuEnabled":false,"openedSettings":false}' ]] ||
  fail "first apply: $RAW"
[[ -z "$(opened)" ]] || fail "the settings page was opened with nothing left to claim"
A='Software\ZelnorSelect\Capabilities\FileAssociations'
for e in .jpg .nef; do
  [[ "$(get "$A" "$e")" == ZelnorSelect.Photo ]] || fail "$e file association"
  [[ "$(get "Software\\Classes\\$e\\OpenWithProgids" ZelnorSelect.Photo)" == "" ]] || fail "$e open-with entry"
  [[ "$(get "Software\\Classes\\$e")" == ZelnorSelect.Photo ]] || fail "$e not claimed"
done
exe="$T/bin/zs-invoke"
[[ "$(get 'Software\Classes\ZelnorSelect.Photo')" == "Zelnor Select Photo" ]] || fail "photo ProgID"
[[ "$(get 'Software\Classes\ZelnorSelect.Photo\DefaultIcon')" == "\"$exe\",0" ]] || fail "photo icon"
[[ "$(get 'Software\Classes\ZelnorSelect.Photo\shell\open\command')" == "\"$exe\" \"%1\"" ]] || fail "photo command"
[[ "$(get 'Software\Classes\.zelnorselect-share')" == ZelnorSelect.LightroomShare &&
  "$(get 'Software\Classes\.quillmar-share')" == ZelnorSelect.LightroomShare ]] || fail "share types"
[[ "$(get 'Software\Classes\ZelnorSelect.LightroomShare\shell\open\command')" == "\"$exe\" \"%1\"" ]] || fail "share command"
[[ "$(get 'Software\RegisteredApplications' ZelnorSelect)" == 'Software\ZelnorSelect\Capabilities' ]] || fail "registered application"
[[ "$(get 'Software\ZelnorSelect\Capabilities' ApplicationName)" == "Zelnor Select" ]] || fail "capabilities"
"$TOOL" reg dump | jq -en 'input | any(.[]; (.key + (.values | keys | join(" "))) | test("psd|exe"))' >/dev/null &&
  fail "an extension outside the offered ones was written"
[[ "$(notes)" == 1 ]] || fail "notifications of one apply: $(notes)"

# A user choice without a value blocks the claim; the settings page is tried twice.
fresh_store
jq -n '[{key: "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.nef\\UserChoice"}]' >"$T/choice.json"
"$TOOL" reg seed "$T/choice.json" >/dev/null || fail "seed user choice"
raw --opener-fail nope --opener-log -- "$(cmd 1 apply_default_apps_cmd '{"extensions":["nef"],"openSettings":true}')"
[[ "$(jq -c 'select(.id == 1) | .ok | [.autoClaimed,.needsSettings,.openedSettings]' <<<"$RAW")" == '[0,1,false]' ]] ||
  fail "apply under a user choice: $RAW"
[[ "$(opened)" == "ms-settings:defaultapps?registeredAppUser=ZelnorSelect ms-settings:defaultapps " ]] ||
  fail "settings pages tried: $(opened)"
[[ "$(get 'Software\Classes\.nef')" == "<none>" ]] || fail ".nef claimed under a user choice"
[[ "$(notes)" == 1 ]] || fail "notifications: $(notes)"
ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=rename,renameat,renameat2 -o "$T/strace" "$I" <<<"$(cmd 1 apply_default_apps_cmd '{"extensions":["jpg","png","nef"],"openSettings":false}')" >/dev/null
[[ "$(grep -c 'HKCU.json"' "$T/strace")" == 1 ]] || fail "one apply replaced the store $(grep -c 'HKCU.json"' "$T/strace") times"

# An empty choice unregisters the offered extensions only; the folder verbs.
jq -n '[{key: "Software\\ZelnorSelect\\Capabilities\\FileAssociations", values: {".psd": {type: "REG_SZ", data: "ZelnorSelect.Photo"}}},
  {key: "Software\\Classes\\.psd", values: {"": {type: "REG_SZ", data: "zelnorselect.photo"}}}]' >"$T/psd.json"
"$TOOL" reg seed "$T/psd.json" >/dev/null || fail "seed .psd"
call "$(cmd 1 apply_default_apps_cmd '{"extensions":[],"openSettings":false}')" "$(cmd 2 get_default_app_status_cmd '{}')"
expect 1 '[.registered,.alreadyDefault,.autoClaimed,.needsSettings]' '[0,0,0,0]' "empty apply"
expect 2 '[.registeredExtensions,.defaultExtensions,.folderContextMenuEnabled,.isPackagedMsix]' '[[],[],false,false]' "status after the empty apply"
[[ "$(get "$A" .jpg)" == "<none>" && "$(get 'Software\Classes\.jpg')" == "<none>" ]] || fail ".jpg left registered or claimed"
[[ "$(get "Software\\Classes\\.jpg\\OpenWithProgids" ZelnorSelect.Photo)" == "<none>" ]] || fail ".jpg open-with left"
[[ "$(get "$A" .psd)" == ZelnorSelect.Photo && "$(get 'Software\Classes\.psd')" == zelnorselect.photo ]] || fail ".psd entries removed"
[[ "$(get 'Software\Classes\ZelnorSelect.Photo')" == "Zelnor Select Photo" ]] || fail "ProgIDs not written by the empty apply"
BG='Software\Classes\Directory\Background\shell\ZelnorSelect' FV='Software\Classes\Directory\shell\ZelnorSelect'
call "$(cmd 1 apply_default_apps_cmd '{"extensions":["tif"],"folderContextMenu":true,"openSettings":false}')" \
  "$(cmd 2 get_default_app_status_cmd '{}')"
expect 1 '.folderContextMenuEnabled' true "menu on"
expect 2 '[.registeredExtensions,.defaultExtensions,.folderContextMenuEnabled]' '[[".tif"],[".tif"],true]' "status with the menu"
[[ "$(get "$BG\\command")" == "\"$exe\" \"%V\"" && "$(get "$BG")" == "Open in Zelnor Select" ]] || fail "background verb"
[[ "$(get "$FV\\command")" == "\"$exe\" \"%1\"" && "$(get "$FV" Icon)" == "\"$exe\",0" ]] || fail "folder verb"
call "$(cmd 1 apply_default_apps_cmd '{"extensions":["tif"],"openSettings":false}')"
expect 1 '.folderContextMenuEnabled' true "menu absent leaves it"
has_key "$BG" || fail "absent menu removed the verb"
call "$(cmd 1 set_folder_context_menu_cmd '{"enabled":false}')" "$(cmd 2 get_default_app_status_cmd '{}')"
expect 1 . false "menu off"
expect 2 '.folderContextMenuEnabled' false "status without the menu"
has_key "$BG" || has_key "$FV" && fail "verb trees left"
set_value "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.png\\UserChoiceLatest\\ProgId" ProgId Other.Png
call "$(cmd 1 get_default_app_status_cmd '{}')"
expect 1 '[(.unclaimedExtensions | index(".png")), ((.unclaimedExtensions | index(".jpg")) != null)]' '[null,true]' "unclaimed lists"
call "$(cmd 1 register_default_apps_cmd '{"extensions":["heic","gif"],"openSettings":false}')"
expect 1 . 2 "register count"

# Packaged: nothing written, every extension registered.
before="$(md5sum <"$HIVE")"
ZS_TEST_SET="notify_log=$T/notify,package_family=Pkg_1,aumid=Pkg_1!App" raw --opener-log -- \
  "$(cmd 1 get_default_app_status_cmd '{}')" "$(cmd 2 apply_default_apps_cmd '{"extensions":["jpg","nef"],"folderContextMenu":true,"openSettings":true}')"
[[ "$(jq -c 'select(.id == 1) | .ok | [(.registeredExtensions | length), .unclaimedExtensions, .folderContextMenuEnabled, .isPackagedMsix]' <<<"$RAW")" == '[42,[],false,true]' ]] ||
  fail "packaged status: $RAW"
[[ "$(jq -c 'select(.id == 2) | .ok' <<<"$RAW")" == '{"registered":2,"alreadyDefault":0,"autoClaimed":0,"needsSettings":2,"folderContextMenuEnabled":false,"openedSettings":true}' ]] ||
  fail "packaged apply: $RAW"
[[ "$(opened)" == "ms-settings:defaultapps?registeredAUMID=Pkg_1%21App " ]] || fail "packaged settings page: $(opened)"
[[ "$(md5sum <"$HIVE")" == "$before" ]] || fail "packaged apply wrote the store"
ZS_TEST_SET="aumid=é" raw --opener-log -- "$(cmd 1 open_default_apps_settings_cmd '{}')"
[[ "$(opened)" == "ms-settings:defaultapps?registeredAUMID=%C3%A9 " ]] || fail "encoded AUMID: $(opened)"
call "$(cmd 1 open_default_apps_settings_cmd '{}')"
expect 1 . '{"err":"Failed to launch Default Apps settings."}' "settings without an opener"

for c in raw_explorer_thumbnails get_default_app_status_cmd apply_default_apps_cmd register_default_apps_cmd \
  get_default_app_extensions set_folder_context_menu_cmd open_default_apps_settings_cmd; do
  [[ "$("$I" --list | jq -r --arg c "$c" 'select(.name == $c) | .status')" == built ]] || fail "$c not built"
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "registry: ok"
