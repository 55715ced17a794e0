#!/usr/bin/env bash
# The clipboard's file lists and the file drag-out in the program's host
# (zs-host-smoke) under Xvfb and openbox: the freedesktop forms offered after a
# cut, pastes of lists other programs own, and drags onto a drop target.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb_session.bash"
if [[ "${1:-}" != --inner ]]; then
  xvfb_outer_setup xclip xdotool xprop
  xvfb_run_inner "$0"
  rc=$?
  [[ $rc -eq 0 ]] && echo "host-clipboard: all passed"
  exit $rc
fi

xvfb_inner_setup
XCLIPS=()
cleanup() {
  for p in "${XCLIPS[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n "${DT:-}" ]] && kill "$DT" 2>/dev/null
  kill "$OB" 2>/dev/null
}
trap cleanup EXIT

fresh() {
  S="$T/$1"; rm -rf "$S"; mkdir -p "$S"/{home,data,cfg,cache,run,root,w}; chmod 700 "$S/run"
  export HOME="$S/home" XDG_DATA_HOME="$S/data" XDG_CONFIG_HOME="$S/cfg" XDG_CACHE_HOME="$S/cache" \
    XDG_RUNTIME_DIR="$S/run" QUILLMAR_GALLERY_WORK_ROOT="$S/root"
}
start() {
  mkfifo "$S/ctl"
  (cd "$S/w" && ZS_SMOKE_PAGE=never.html ZS_SMOKE_CONTROL="$S/ctl" exec "$ZS_BIN/zs-host-smoke") >"$S/out" 2>&1 &
  PID=$!
  exec {CTL}>"$S/ctl"
  wait_for "RESULT ready"
}
stop() { exec {CTL}>&-; kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
wait_for() {
  local f="${2:-$S/out}"
  for _ in $(seq 600); do grep -qF -- "$1" "$f" && return 0; sleep 0.1; done
  fail "never saw '$1' in $f"; return 1
}
run() { echo "$1" >&$CTL; }
# Output lines after the mark (the host keeps appending to the file: never edit it).
MARK=0
mark() { MARK="$(wc -l <"$S/out")"; }
since() { tail -n +"$((MARK + 1))" "$S/out"; }
wait_since() {
  for _ in $(seq 600); do since | grep -qF -- "$1" && return 0; sleep 0.1; done
  fail "never saw '$1' after line $MARK"; return 1
}
targets() { xclip -selection clipboard -t TARGETS -o 2>/dev/null; }
# own TARGET TEXT: another program (xclip) owns the clipboard with TEXT as TARGET.
own() {
  printf '%b' "$2" | xclip -quiet -selection clipboard -t "$1" >/dev/null 2>&1 &
  XCLIPS+=($!)
  for _ in $(seq 100); do targets | grep -qxF "$1" && return 0; sleep 0.05; done
  fail "xclip never owned $1"
}
paste_into() { # DIR: the paste's answer
  mark
  run "zsRun(\"clipboard_paste\", {destDir: \"$1\", forceMove: false})"
  wait_since "RESULT clipboard_paste "
  since | grep -m1 -F "RESULT clipboard_paste " | sed 's/^RESULT clipboard_paste //'
}

# --- the clipboard ------------------------------------------------------------------------
fresh clip
F="$S/T"; G="$S/G"; P="$S/P"; Q="$S/Q"
mkdir -p "$F" "$G" "$P" "$Q"
printf 'ab' >"$F/a b.jpg"; printf 'cc' >"$F/c.jpg"
start
# One line per script: the control FIFO is read by lines.
run "(async () => { const c = await window.__zs.invoke('open_catalog', {path: '$F'}); zsRun('clipboard_copy_cut', {fileIds: c.photos.map((p) => p.fileId), isCut: true}); })()"
wait_for "RESULT clipboard_copy_cut 2"
offered="$(targets)"
for t in x-special/gnome-copied-files text/uri-list application/x-kde-cutselection; do
  grep -qxF "$t" <<<"$offered" || fail "target $t not offered: $offered"
done
[[ "$(xclip -selection clipboard -t x-special/gnome-copied-files -o | od -An -c | tr -s ' ')" == \
   "$(printf 'cut\nfile://%s/a%%20b.jpg\nfile://%s/c.jpg' "$F" "$F" | od -An -c | tr -s ' ')" ]] ||
  fail "gnome-copied-files: $(xclip -selection clipboard -t x-special/gnome-copied-files -o | od -c)"
[[ "$(xclip -selection clipboard -t text/uri-list -o | od -An -c | tr -s ' ')" == \
   "$(printf 'file://%s/a%%20b.jpg\r\nfile://%s/c.jpg\r\n' "$F" "$F" | od -An -c | tr -s ' ')" ]] ||
  fail "uri-list: $(xclip -selection clipboard -t text/uri-list -o | od -c)"
[[ "$(xclip -selection clipboard -t application/x-kde-cutselection -o)" == 1 ]] || fail "kde-cutselection"
# The cut pasted into G: moved, and the clipboard keeps no file target.
ans="$(paste_into "$G")"
[[ "$(jq -c '[.succeeded, .failed, .wasMove, [.items[].moved]]' <<<"$ans")" == '[2,0,true,[true,true]]' ]] ||
  fail "cut paste: $ans"
[[ -e "$G/a b.jpg" && -e "$G/c.jpg" && ! -e "$F/c.jpg" ]] || fail "cut paste files: $(ls "$F" "$G")"
left="$(targets)"
grep -qE 'gnome-copied-files|uri-list|kde-cutselection' <<<"$left" && fail "file targets after a cut-paste: $left"
# A list another program copied: the gnome form, percent-encoded.
printf 'xx' >"$F/xä.jpg"
own x-special/gnome-copied-files "copy\nfile://$F/x%C3%A4.jpg"
ans="$(paste_into "$P")"
[[ "$(jq -c '[.wasMove, .newPaths]' <<<"$ans")" == "$(jq -cn --arg p "$P/xä.jpg" '[false, [$p]]')" ]] ||
  fail "gnome copy paste: $ans"
[[ -e "$F/xä.jpg" && "$(cat "$P/xä.jpg")" == xx ]] || fail "xä.jpg not copied"
# A uri-list with a web URI, a comment and one file: only the file.
printf 'zz' >"$F/z.jpg"
own text/uri-list "# a comment\r\nhttp://h/y.jpg\r\nfile://$F/z.jpg\r\n"
ans="$(paste_into "$Q")"
[[ "$(jq -c '[.succeeded, .failed, .wasMove, .newPaths]' <<<"$ans")" == "$(jq -cn --arg p "$Q/z.jpg" '[1, 0, false, [$p]]')" ]] ||
  fail "uri-list paste: $ans"
stop

# --- the drag-out ---------------------------------------------------------------------------
fresh drag
mkdir -p "$S/T"; printf 'd1' >"$S/T/d 1.jpg"; printf 'd2' >"$S/T/d2.jpg"
# Right of the main window (1360 × 860, centred); the bottom-left corner stays bare desktop.
"$ZS_BIN/zs-drop-target" 1672 400 230 200 >"$S/target" 2>&1 &
DT=$!
wait_for READY "$S/target"
start
run 'zsRun("present_main_window")'
wait_for "RESULT present_main_window null"
geometry() { # NAME: the centre "X Y" of the named window
  local id; id="$(xdotool search --sync --onlyvisible --name "^$1\$" | head -1)"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
read -r MX MY <<<"$(geometry "Zelnor Select")"
read -r TX TY <<<"$(geometry zs-drop-target)"
(( TX > 1660 && MX < 1000 )) || fail "windows overlap: main centre $MX,$MY, target centre $TX,$TY"
# The two photos opened, for the drags started by the command.
mark
run "zsRun('open_catalog', {path: '$S/T'})"
wait_since "RESULT open_catalog "
IDS="$(since | grep -m1 '^RESULT open_catalog ' | sed 's/^RESULT open_catalog //' | jq -c '[.photos[].fileId]')"
[[ "$(jq length <<<"$IDS")" == 2 ]] || fail "opened photos: $IDS"
# drag END [cmd]: button held on the view, the drag started (by the platform
# routine, or with "cmd" by start_native_file_drag_cmd), then END (drop,
# escape, desktop); prints the outcome as "DRAG <outcome>".
drag() {
  mark
  xdotool mousemove "$MX" "$MY"; sleep 0.2
  xdotool mousedown 1; sleep 0.2
  if [[ "${2:-}" == cmd ]]; then
    run "zsRun('start_native_file_drag_cmd', {fileIds: $IDS})"
  else
    run "window.webkit.messageHandlers.zstest.postMessage({drag: ['$S/T/d 1.jpg', '$S/T/d2.jpg']})"
  fi
  wait_since "file drag started"
  xdotool mousemove $((MX + 20)) $((MY + 20)); sleep 0.2
  case "$1" in
    drop)
      for step in 1 2 3 4; do
        xdotool mousemove $((MX + (TX - MX) * step / 4)) $((MY + (TY - MY) * step / 4)); sleep 0.2
      done
      xdotool mousemove $((TX + 2)) $((TY + 2)); sleep 0.3
      xdotool mouseup 1 ;;
    escape) xdotool key Escape; sleep 0.2; xdotool mouseup 1 ;;
    desktop)
      xdotool mousemove 100 1060; sleep 0.2; xdotool mousemove 102 1062; sleep 0.3
      xdotool mouseup 1 ;;
  esac
  if [[ "${2:-}" == cmd ]]; then
    wait_since "RESULT start_native_file_drag_cmd "
    since | grep -m1 '^RESULT start_native_file_drag_cmd ' | sed 's/^RESULT start_native_file_drag_cmd /DRAG /'
    return
  fi
  wait_since "DRAG"
  since | grep -m1 '^DRAG'
}
[[ "$(drag drop)" == "DRAG copied" ]] || fail "drop: $(since | grep '^DRAG')"
wait_for "DROP file://$S/T/d2.jpg" "$S/target"
[[ "$(grep -c '^DROP' "$S/target")" == 2 ]] && grep -qxF "DROP file://$S/T/d%201.jpg" "$S/target" ||
  fail "drop target got: $(cat "$S/target")"
[[ "$(drag escape)" == "DRAG cancelled" ]] || fail "escape: $(since | grep '^DRAG')"
[[ "$(drag desktop)" == "DRAG none" ]] || fail "desktop: $(since | grep '^DRAG')"
[[ "$(grep -c '^DROP' "$S/target")" == 2 ]] || fail "a drag that was not dropped reached the target"
# The command's drag: the main-thread task runs the same drag and answers its outcome.
[[ "$(drag drop cmd)" == 'DRAG "copied"' ]] || fail "command drop: $(since | grep 'start_native_file_drag_cmd')"
for _ in $(seq 50); do [[ "$(grep -c '^DROP' "$S/target")" -ge 4 ]] && break; sleep 0.1; done
[[ "$(grep '^DROP' "$S/target" | tail -2 | sort | tr '\n' ' ')" == "DROP file://$S/T/d%201.jpg DROP file://$S/T/d2.jpg " ]] ||
  fail "command drop target got: $(cat "$S/target")"
[[ "$(drag escape cmd)" == 'DRAG "cancelled"' ]] || fail "command escape: $(since | grep 'start_native_file_drag_cmd')"
[[ -e "$S/T/d 1.jpg" && -e "$S/T/d2.jpg" ]] || fail "a drag moved the files"
stop
fresh fault
export ZS_FAULTS=drag_begin=EIO
start
unset ZS_FAULTS
run "window.webkit.messageHandlers.zstest.postMessage({drag: ['$S/x.jpg']})"
wait_for "DRAG-ERR"
grep -qxF "DRAG-ERR DoDragDrop failed: HRESULT(0x80004005)" "$S/out" || fail "faulted begin: $(grep DRAG "$S/out")"
stop

exit $((failures > 0))
