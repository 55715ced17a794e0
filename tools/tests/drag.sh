#!/usr/bin/env bash
# The file drag-out command through zs-invoke: the list offered (registry
# lookups, one path per path key, existing files only), the answers before
# any window is asked, and the drag's outcomes through the main-thread double.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
mkdir -p "$T/p/folder.jpg"
printf 'a' >"$T/p/a 1.jpg"; printf 'b' >"$T/p/b.jpg"; printf 'g' >"$T/p/gone.jpg"
REG="$(reg 1 "$T/p/a 1.jpg" "$T/p/b.jpg" "$T/p/gone.jpg" "$T/p/folder.jpg")"
drag() { cmd "$1" start_native_file_drag_cmd "$(jq -cn --argjson f "$2" '{fileIds: $f}')"; }

# Nothing to drag answers "none" before any window is asked, even without one.
call --no-window "$REG" "$(drag 2 '[]')" "$(drag 3 '[99]')"
expect 2 . '"none"' "no ids"
expect 3 . '"none"' "unknown id"
printf 'g' >"$T/p/gone.jpg"
open_invoke
ask "$REG"
ids="$(ok 1)"
rm "$T/p/gone.jpg"
ask "$(drag 2 "$(jq -c '[.[2], .[3]]' <<<"$ids")")"
expect 2 . '"none"' "a deleted file and a folder"
ask "$(drag 3 '[1, 2]')"
expect 3 . '{"err":"Main window unavailable"}' "files, no main window"
close_invoke

for outcome in copied cancelled none; do
  ZS_TEST_SET="drag=$outcome" call "$REG" "$(drag 2 '[1, 3, 1, 9, 2, 4, 2]')"
  expect 2 . "\"$outcome\"" "drag=$outcome"
  # Each path once, in the order of the ids; the deleted file and the folder left out.
  [[ "$(jq -c 'select(.drag) | .drag' <<<"$SIDE")" == \
     "$(jq -cn --arg a "$T/p/a 1.jpg" --arg b "$T/p/b.jpg" --arg o "$outcome" '{outcome: $o, paths: [$a, $b]}')" ]] ||
    fail "drag=$outcome offered: $SIDE"
done
ZS_TEST_SET=drag=gone call "$REG" "$(drag 2 '[1]')"
expect 2 . '{"err":"Native file drag aborted"}' "task dropped unrun"
[[ -z "$SIDE" ]] || fail "a dropped task dragged: $SIDE"

[[ $failures -eq 0 ]] && echo "drag: all passed"
exit $((failures > 0))
