#!/usr/bin/env bash
# Stores found damaged at start-up or by an operation: each is reported in
# words (what, where, and what was kept) instead of vanishing without a word.
# One row per damaged store: how it is damaged, then what must be said.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
R="$QUILLMAR_GALLERY_WORK_ROOT"

# damage_* R: spoils one store of the data root R.
damage_settings_garbage() { printf '{"favoriteFolders": ["/home/a/Fav"' >"$1/settings.json"; }
damage_settings_folder() { mkdir -p "$1/settings.json/x"; }
damage_history_garbage() { printf '{"records": [{"sourcePath": ' >"$1/copy-history.json"; }
damage_history_folder() { mkdir -p "$1/copy-history.json/x"; }

# label | damage | jq test of the startup_warnings answer | file that must still hold the old bytes ("" for none)
ROWS=(
  "settings cut short|damage_settings_garbage|any(test(\"settings file .*settings.json could not be read\"))|settings.json"
  "settings a folder|damage_settings_folder|any(test(\"settings file .*settings.json could not be read\"))|"
  "copy history cut short|damage_history_garbage|any(test(\"copy history .*copy-history.json could not be read.*kept as .*copy-history.json.invalid-\"))|"
  "copy history a folder|damage_history_folder|any(test(\"copy history .*copy-history.json could not be read\"))|"
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r label damage check kept <<<"$row"
  rm -rf "$R"
  mkdir -p "$R"
  "$damage" "$R"
  before=""
  [[ -n "$kept" ]] && before="$(md5sum <"$R/$kept")"
  call "$(cmd 1 startup_warnings '{}')"
  got="$(ok 1 | jq -c "$check")"
  [[ "$got" == true ]] || fail "$label: startup_warnings $(ok 1)"
  if [[ -n "$kept" ]]; then
    [[ "$(md5sum <"$R/$kept")" == "$before" ]] || fail "$label: $kept changed"
  fi
  if [[ "$damage" == damage_history_garbage ]]; then
    [[ -n "$(find "$R" -name 'copy-history.json.invalid-*')" ]] || fail "$label: nothing kept aside: $(ls -A "$R")"
  fi
done

# A folder in a journal's place: listed as an
# interrupted operation that cannot be read, named by recovery, set aside by
# dismissing, and the photos under their temporary names left as they are.
# label | damage of the data root R
JROWS=(
  "batch-rename journal a folder|mkdir -p \"\$R/rename-journal.json/x\""
  "folder-rename journal a folder|mkdir -p \"\$R/folder-rename-journal.json\""
)
mkdir -p "$T/Shoot"
for row in "${JROWS[@]}"; do
  IFS='|' read -r label damage <<<"$row"
  rm -rf "$R"
  mkdir -p "$R"
  eval "$damage"
  printf 'x' >"$T/Shoot/.korvid-rn-1-IMG_1.jpg"
  journal="$(ls -d "$R"/*journal.json)"
  call "$(cmd 1 list_interrupted_operations '{}')" "$(cmd 2 recover_interrupted_operations '{}')" \
    "$(cmd 3 dismiss_interrupted_operations '{}')" "$(cmd 4 list_interrupted_operations '{}')"
  [[ "$(ok 1 | jq -c '[.[] | select(.state == "malformed") | .sourceFile]')" == "[\"$journal\"]" ]] ||
    fail "$label: listed $(ok 1)"
  [[ "$(ok 2 | jq -c '[.remainingJournals, (.messages | any(test("Could not read the journal .*journal.json")))]')" == "[1,true]" ]] ||
    fail "$label: recovery $(ok 2)"
  [[ "$(ok 3)" == 1 && "$(ok 4)" == "[]" && ! -e "$journal" ]] || fail "$label: dismiss $(ok 3), then listed $(ok 4)"
  [[ -e "$T/Shoot/.korvid-rn-1-IMG_1.jpg" ]] || fail "$label: a photo under its temporary name was touched"
done
((failures)) && exit 1
echo "invoke_damaged_stores: ok"
