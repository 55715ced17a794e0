#!/usr/bin/env bash
# Opening photos in an external editor through zs-invoke: the remembered
# editors, the confirmation of large hand-offs, the Photoshop search and the
# dialogs (answered by the "dialogs" test line), and the editor started with
# the photos' paths as its arguments.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
unset ProgramFiles
D="$T/root"  # the data root
mkdir -p "$D" "$T/p" "$T/bin" "$T/x/folder-editor"
# An editor that records its argv (one line each, its own path first) in $T/runs/<pid>.
mkdir -p "$T/runs"
editor() { # PATH: a recording editor there
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"%s/runs/$$.tmp" && mv "%s/runs/$$.tmp" "%s/runs/$$"\n' "$T" "$T" "$T" >"$1"
  chmod 755 "$1"
}
editor "$T/fake-editor"
editor "$T/other editor"
PHOTOS=()
for n in 1 2 3 4 5 6; do printf 'p%s' "$n" >"$T/p/photo $n.jpg"; PHOTOS+=("$T/p/photo $n.jpg"); done
runs() { ls "$T/runs" | grep -cv '\.tmp$'; }
# wait_run N: the argv of the Nth editor run, once it has written it.
wait_run() {
  for _ in $(seq 100); do (( $(runs) >= $1 )) && break; sleep 0.05; done
  (( $(runs) >= $1 )) || { fail "editor run $1 never happened"; return; }
  cat "$(ls -tr "$T/runs"/* | grep -v '\.tmp$' | sed -n "$1p")"
}
ee() { # id ids-json mode [index]: an edit_externally line
  local a; a="$(jq -cn --argjson f "$2" --arg m "$3" '{fileIds: $f, mode: $m}')"
  [[ -n "${4:-}" ]] && a="$(jq -c --argjson i "$4" '.index = $i' <<<"$a")"
  cmd "$1" edit_externally "$a"
}
dialogs() { jq -cn --argjson id "$1" --argjson d "$2" '{id: $id, dialogs: $d}'; }

printf '["%s"]' "$T/fake-editor" >"$D/photo-editor.json"
open_invoke
ask "$(reg 1 "${PHOTOS[@]}")"
ask "$(ee 2 '[1,2,3,4,5]' other 0)"
expect 2 . '["fake-editor"]' "five photos"
want="$(printf '%s\n' "$T/fake-editor" "${PHOTOS[@]:0:5}")"
[[ "$(wait_run 1)" == "$want" ]] || fail "editor argv: $(wait_run 1)"
# The finished editor is reaped: no zombie child of zs-invoke.
for _ in $(seq 40); do ps -o stat= --ppid "$CI_PID" | grep -q Z || break; sleep 0.05; done
ps -o stat= --ppid "$CI_PID" | grep -q Z && fail "zombie editor: $(ps -o pid,stat,cmd --ppid "$CI_PID")"
# Six photos ask first; Cancel starts nothing and answers the same names.
ask "$(dialogs 3 '[false]')"
ask "$(ee 4 '[1,2,3,4,5,6]' other 0)"
expect 4 . '["fake-editor"]' "six photos, cancelled"
[[ "$(jq -c 'select(.dialog) | .dialog | [.name, .args.message]' <<<"$SIDE")" == \
   "$(jq -cn --arg m "Open 6 photos in $T/fake-editor?" '["dialog.message", $m]')" ]] ||
  fail "confirmation: $SIDE"
sleep 0.3
(( $(runs) == 1 )) || fail "a cancelled hand-off started the editor"
ask "$(dialogs 5 '[true]')"
ask "$(ee 6 '[1,2,3,4,5,6]' other 0)"
expect 6 . '["fake-editor"]' "six photos, OK"
[[ "$(wait_run 2)" == "$(printf '%s\n' "$T/fake-editor" "${PHOTOS[@]}")" ]] || fail "six-photo argv: $(wait_run 2)"

# Errors, in the order the command meets them.
ask "$(ee 10 '[1]' other 1)"
expect 10 . '{"err":"Editor not found."}' "index = length"
ask "$(ee 11 '[1]' other)"
expect 11 . '{"err":"Choose an editor."}' "no index"
ask "$(ee 12 '[1]' x)"
expect 12 . '{"err":"Unknown editor action."}' "mode x"
ask "$(ee 13 '[1,999]' other 0)"
expect 13 . '{"err":"Photo unavailable"}' "unknown id"
ask "$(ee 14 '[]' other 0)"
expect 14 . '{"err":"Select photos first."}' "no photos"
printf 'plain' >"$T/x/plain"; chmod 644 "$T/x/plain"
for bad in fake-editor "$T/x/folder-editor" "$T/x/plain"; do
  jq -cn --arg p "$bad" '[$p]' >"$D/photo-editor.json"
  ask "$(ee 15 '[1]' other 0)"
  expect 15 . '{"err":"Editor unavailable. Choose an installed application."}' "editor $bad"
  OUT=""
done

# Lists as read: one string is one entry, a non-string element empties the list.
printf '"%s"' "$T/fake-editor" >"$D/photo-editor.json"
ask '{"id":20,"cmd":"other_editor_names"}'
expect 20 . '["fake-editor"]' "string list"
# "choose" of an editor already listed does not add it again; a new one is appended.
ask "$(dialogs 21 "$(jq -cn --arg p "$T/fake-editor" '[$p]')")"
ask "$(ee 22 '[1]' choose)"
expect 22 . '["fake-editor"]' "choose a listed editor"
[[ "$(cat "$D/photo-editor.json")" == "\"$T/fake-editor\"" ]] || fail "listed editor rewritten: $(cat "$D/photo-editor.json")"
[[ "$(wait_run 3)" == "$(printf '%s\n' "$T/fake-editor" "${PHOTOS[0]}")" ]] || fail "choose listed argv: $(wait_run 3)"
ask "$(dialogs 23 "$(jq -cn --arg p "$T/other editor" '[$p]')")"
ask "$(ee 24 '[2]' choose)"
expect 24 . '["fake-editor","other editor"]' "choose a new editor"
[[ "$(cat "$D/photo-editor.json")" == "$(jq -cn --arg a "$T/fake-editor" --arg b "$T/other editor" '[$a, $b]')" ]] ||
  fail "chosen editor not saved: $(cat "$D/photo-editor.json")"
[[ "$(wait_run 4)" == "$(printf '%s\n' "$T/other editor" "${PHOTOS[1]}")" ]] || fail "choose new argv: $(wait_run 4)"
[[ "$(jq -c 'select(.dialog) | .dialog.args | [.title, .filters[0].name, .filters[0].extensions]' <<<"$SIDE" | tail -1)" == \
   '["Choose your photo editor","Application",["exe"]]' ]] || fail "choose dialog: $SIDE"
# A cancelled dialog answers the names and starts nothing.
ask "$(ee 25 '[1]' choose)"
expect 25 . '["fake-editor","other editor"]' "choose cancelled"
printf '["%s",7]' "$T/fake-editor" >"$D/photo-editor.json"
ask '{"id":26,"cmd":"other_editor_names"}'
expect 26 . '[]' "array with a number"
# "clear" looks at no photo and leaves an empty array.
ask "$(ee 27 '[]' clear)"
expect 27 . '[]' "clear"
[[ "$(cat "$D/photo-editor.json")" == "[]" ]] || fail "cleared file: $(cat "$D/photo-editor.json")"

# Photoshop: without an installation the dialog asks, only Photoshop.exe is taken and remembered.
ask "$(dialogs 30 "$(jq -cn --arg p "$T/ps/Photoshop Beta.exe" '[$p]')")"
ask "$(ee 31 '[1]' photoshop)"
expect 31 . '{"err":"Choose Photoshop.exe."}' "Photoshop Beta.exe"
editor "$T/ps/PHOTOSHOP.EXE"
ask "$(dialogs 32 "$(jq -cn --arg p "$T/ps/PHOTOSHOP.EXE" '[$p]')")"
ask "$(ee 33 '[3]' photoshop)"
expect 33 . '[]' "located Photoshop"
[[ "$(cat "$D/photoshop.json")" == "\"$T/ps/PHOTOSHOP.EXE\"" ]] || fail "photoshop.json: $(cat "$D/photoshop.json")"
[[ "$(jq -c 'select(.dialog) | .dialog.args.title' <<<"$SIDE" | tail -1)" == '"Locate Photoshop.exe"' ]] ||
  fail "locate dialog: $SIDE"
[[ "$(wait_run 5)" == "$(printf '%s\n' "$T/ps/PHOTOSHOP.EXE" "${PHOTOS[2]}")" ]] || fail "located argv: $(wait_run 5)"
# The remembered one is used next time, without a dialog.
dialogs_before="$(grep -c '"dialog"' <<<"$SIDE")"
ask "$(ee 34 '[4]' photoshop)"
expect 34 . '[]' "remembered Photoshop"
[[ "$(grep -c '"dialog"' <<<"$SIDE")" == "$dialogs_before" ]] || fail "remembered Photoshop asked again"
close_invoke
[[ "$(wait_run 6)" == "$(printf '%s\n' "$T/ps/PHOTOSHOP.EXE" "${PHOTOS[3]}")" ]] || fail "remembered argv: $(wait_run 6)"

# An installation under ProgramFiles wins: releases over betas, the last-sorting release first.
for v in "Adobe Photoshop 2024" "Adobe Photoshop 2025" "Adobe Photoshop 2026 Beta"; do editor "$T/pf/Adobe/$v/Photoshop.exe"; done
ProgramFiles="$T/pf" call "$(reg 1 "${PHOTOS[@]}")" "$(ee 2 '[5]' photoshop)"
expect 2 . '[]' "installed Photoshop"
[[ "$(wait_run 7)" == "$(printf '%s\n' "$T/pf/Adobe/Adobe Photoshop 2025/Photoshop.exe" "${PHOTOS[4]}")" ]] ||
  fail "installed Photoshop argv: $(wait_run 7)"

call --no-data-root "$(reg 1 "${PHOTOS[0]}")" "$(ee 2 '[1]' other 0)" '{"id":3,"cmd":"other_editor_names"}'
expect 2 . '{"err":"Settings unavailable"}' "no data root"
expect 3 . '{"err":"Settings unavailable"}' "names without a data root"

# The hand-off commands are in the table as built.
built="$("$I" --list | jq -rc 'select(.name | IN("edit_externally", "other_editor_names", "start_native_file_drag_cmd",
  "prepare_print_photos_cmd", "print_photos_native_cmd")) | "\(.name) \(.status)"' | sort | tr '\n' ' ')"
[[ "$built" == "edit_externally built other_editor_names built prepare_print_photos_cmd built print_photos_native_cmd built start_native_file_drag_cmd built " ]] ||
  fail "command table: $built"

[[ $failures -eq 0 ]] && echo "editors: all passed"
exit $((failures > 0))
