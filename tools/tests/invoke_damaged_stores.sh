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
((failures)) && exit 1
echo "invoke_damaged_stores: ok"
