#!/usr/bin/env bash
# The desktop host under Xvfb and openbox: registration flags, start-up,
# isolation, the page and its policy, the bridge, presentation, single
# instance and window state. Fails when the display cannot start.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb_session.bash"
if [[ "${1:-}" != --inner ]]; then
  xvfb_outer_setup xwininfo xprop
  # Registration mode runs without any display, from a copy beside a provider file.
  mkdir -p "$T/reg/bin" "$T/reg/root" "$T/reg/home" "$T/reg/run"
  cp "$ZS_BIN/zelnor-select" "$T/reg/bin/"
  head -c 4096 /dev/urandom >"$T/reg/bin/libzs_thumbnails.so"
  for flag in --install-raw-thumbnails --uninstall-raw-thumbnails; do
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/reg/home" XDG_RUNTIME_DIR="$T/reg/run" \
      XDG_CONFIG_HOME="$T/reg/config" XDG_DATA_HOME="$T/reg/data" QUILLMAR_GALLERY_WORK_ROOT="$T/reg/root" \
      "$T/reg/bin/zelnor-select" "$flag" 2>&1)"
    rc=$?
    [[ $rc -eq 0 && -z "$out" ]] || fail "$flag: rc $rc, output '$out'"
    [[ -z "$(ls -A "$T/reg/run")" && ! -e "$T/reg/root/marks.sqlite" ]] || fail "$flag started the application"
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u HOME -u XDG_DATA_HOME -u QUILLMAR_GALLERY_WORK_ROOT \
      "$T/reg/bin/zelnor-select" "$flag" 2>&1)"
    rc=$?
    [[ $rc -eq 1 && -z "$out" ]] || fail "$flag without a data root: rc $rc, output '$out'"
  done
  [[ -z "$(ls -A "$T/reg/root/Explorer")" ]] || fail "the uninstall left a provider copy"
  for args in "--INSTALL-RAW-THUMBNAILS" "x --install-raw-thumbnails"; do
    rm -rf "$T/reg2"; mkdir -p "$T/reg2/root" "$T/reg2/home" "$T/reg2/run"; chmod 700 "$T/reg2/run"
    # shellcheck disable=SC2086
    err="$(cd "$T/reg2" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/reg2/home" XDG_RUNTIME_DIR="$T/reg2/run" \
      QUILLMAR_GALLERY_WORK_ROOT="$T/reg2/root" "$ZS_BIN/zelnor-select" $args 2>&1 >/dev/null)"
    rc=$?
    [[ $rc -eq 101 ]] || fail "'$args': rc $rc"
    [[ "$err" == *"error while running Zelnor Select"* ]] || fail "'$args': stderr '$err'"
    [[ -e "$T/reg2/root/marks.sqlite" ]] || fail "'$args': no marks.sqlite"
  done
  xvfb_run_inner "$0"
  inner=$?
  [[ $failures -eq 0 && $inner -eq 0 ]] && echo "host-smoke: all passed"
  exit $((failures > 0 || inner != 0))
fi

xvfb_inner_setup

# fresh NAME [WORK_ROOT]: a scenario's own HOME, XDG folders and work root.
fresh() {
  S="$T/$1"; rm -rf "$S"; mkdir -p "$S"/{home,data,cfg,cache,run,root,w}; chmod 700 "$S/run"
  export HOME="$S/home" XDG_DATA_HOME="$S/data" XDG_CONFIG_HOME="$S/cfg" XDG_CACHE_HOME="$S/cache" \
    XDG_RUNTIME_DIR="$S/run" QUILLMAR_GALLERY_WORK_ROOT="${2-$S/root}"
}
# start PAGE: zs-host-smoke on a page, output in $S/out, control FIFO $S/ctl.
start() {
  mkfifo "$S/ctl"
  (cd "$S/w" && ZS_SMOKE_PAGE="$1" ZS_SMOKE_CONTROL="$S/ctl" exec "$ZS_BIN/zs-host-smoke") >"$S/out" 2>&1 &
  PID=$!
  exec {CTL}>"$S/ctl"
}
stop() { exec {CTL}>&-; kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
# wait_for TEXT [FILE]: until the line appears (60 s at most, so a hang fails).
wait_for() {
  local f="${2:-$S/out}"
  for _ in $(seq 600); do grep -qF -- "$1" "$f" && return 0; sleep 0.1; done
  fail "never saw '$1' in $f"; return 1
}
has() { grep -qxF -- "$1" "$S/out" || fail "missing line: $1"; }
map_state() { xwininfo -name "Zelnor Select" 2>/dev/null | sed -n 's/.*Map State: //p'; }
log_secs() { # the log time of the first line holding TEXT, in seconds
  grep -m1 -F -- "$1" "$S/out" | cut -d' ' -f1 | sed 's/.*T//' | awk -F: '{print $1*3600+$2*60+$3}'
}

# 2. Start-up threads, and a failed configuration build.
fresh startup
start never.html
# Whether the window was first seen mapped before or after the guard said it presents it.
for _ in $(seq 1200); do
  if [[ "$(map_state)" == IsViewable ]]; then
    grep -qF "zs-launch-guard presents the main window" "$S/out" && echo guard || echo early
    break
  fi
  sleep 0.05
done >"$S/mapped" &
MAPPED=$!
found=""
for _ in $(seq 100); do
  found="$(cat /proc/$PID/task/*/comm 2>/dev/null | sort -u | tr '\n' ' ')"
  [[ "$found" == *zs-launch-guard* && "$found" == *zsimg-cache-3* ]] && break
  sleep 0.02
done
for n in zsimg-cache-0 zsimg-cache-1 zsimg-cache-2 zsimg-cache-3 zs-launch-guard; do
  [[ " $found " == *" $n "* ]] || fail "thread $n not found in: $found"
done
# 6. A page that never presents: hidden first, shown by the guard after 2 s.
wait_for "RESULT ready"
wait_for "zs-launch-guard presents the main window"
wait "$MAPPED"
[[ "$(cat "$S/mapped")" == guard ]] || fail "shown before the guard: first seen mapped '$(cat "$S/mapped")'"
[[ "$(map_state)" == IsViewable ]] || fail "not viewable after the guard: $(map_state)"
created="$(log_secs "main window created")"; guard="$(log_secs "zs-launch-guard presents")"
awk -v c="$created" -v g="$guard" 'BEGIN{exit !(g - c >= 2.0)}' || fail "guard after $created → $guard"
# 6. minimise and full screen through the commands.
echo 'zsRun("toggle_fullscreen")' >&$CTL; wait_for "RESULT toggle_fullscreen true"
echo 'zsRun("toggle_fullscreen")' >&$CTL; wait_for "RESULT toggle_fullscreen false"
echo 'zsRun("minimize_window")' >&$CTL; wait_for "RESULT minimize_window null"
wid="$(xwininfo -name "Zelnor Select" | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
for _ in $(seq 50); do xprop -id "$wid" WM_STATE | grep -q Iconic && break; sleep 0.1; done
xprop -id "$wid" WM_STATE | grep -q Iconic || fail "not iconic: $(xprop -id "$wid" WM_STATE)"
# 7. Single instance: a second start hands a.jpg over and exits 0.
mkdir -p "$S/other" "$T/second-data"; : >"$S/other/a.jpg"
(cd "$S/other" && XDG_DATA_HOME="$T/second-data" "$ZS_BIN/zelnor-select" a.jpg >/dev/null 2>&1)
rc=$?
[[ $rc -eq 0 ]] || fail "second start: rc $rc"
wait_for "RESULT open-external-path \"$S/other/a.jpg\""
[[ -z "$(ls -A "$T/second-data")" ]] || fail "the second start wrote into its data folder"
for _ in $(seq 50); do xprop -id "$wid" WM_STATE | grep -q Normal && break; sleep 0.1; done
xprop -id "$wid" WM_STATE | grep -q Normal || fail "not restored: $(xprop -id "$wid" WM_STATE)"
echo 'zsRun("get_initial_launch_target")' >&$CTL
wait_for "RESULT get_initial_launch_target {\"path\":\"$S/other/a.jpg\",\"openSinglePhoto\":true}"
(cd "$S/other" && XDG_DATA_HOME="$T/second-data" "$ZS_BIN/zelnor-select" nothing-here >/dev/null 2>&1)
sleep 0.5
[[ "$(grep -c 'open-external-path' "$S/out")" -eq 1 ]] || fail "an unusable argument sent an event"
# 8. window.close writes the seven keys.
echo 'zsHost("window.close")' >&$CTL
wait "$PID" 2>/dev/null; exec {CTL}>&-
ws="$(ls "$S"/cfg/*/.window-state.json 2>/dev/null | head -1)"
[[ -n "$ws" ]] && keys="$(jq -c '.main | keys' "$ws")" || keys=none
[[ "$keys" == '["decorated","fullscreen","height","maximized","width","x","y"]' ]] || fail "window state keys: $keys"

fresh fault
out="$(cd "$S/w" && ZS_FAULTS=app_context=EIO "$ZS_BIN/zelnor-select" 2>&1 >/dev/null)"; rc=$?
[[ $rc -eq 101 && "$(wc -l <<<"$out")" -eq 1 ]] || fail "app_context fault: rc $rc, stderr '$out'"

# 3. Isolation: three spaces get a suffix, an empty value none.
fresh iso "   "
start index.html; wait_for "RESULT ready"; stop
[[ -d "$S/data/example.zelnor.select.isolatedf28bd20655d52e29" ]] || fail "no isolated profile: $(ls "$S/data")"
[[ -d "$S/cache/example.zelnor.select.isolatedf28bd20655d52e29" ]] || fail "no isolated cache: $(ls "$S/cache")"
[[ -e "$S/data/ZelnorSelect/marks.sqlite" ]] || fail "a blank work root did not fall back to the default data root"
fresh plain ""
start index.html; wait_for "RESULT ready"; stop
[[ -d "$S/data/example.zelnor.select" ]] || fail "no plain profile: $(ls "$S/data")"
# 6. The placeholder page presents itself; a second present answers null.
has "RESULT present null"
has "RESULT present-again null"

# 3. Local storage of an isolated run is not seen by a normal run.
fresh storage
ls_run() { # ROOT EXPECT: write-or-read the key under that work root
  export QUILLMAR_GALLERY_WORK_ROOT="$1"
  : >"$S/out"; rm -f "$S/ctl"
  start never.html; wait_for "RESULT ready"
  echo 'window.webkit.messageHandlers.zstest.postMessage("ls " + localStorage.getItem("zs-smoke")); localStorage.setItem("zs-smoke", "'"$2"'")' >&$CTL
  wait_for "RESULT ls "
  sed -n 's/^RESULT ls //p' "$S/out"
  sleep 1.5
  echo 'window.__zs.host("window.close", {})' >&$CTL
  wait "$PID" 2>/dev/null; exec {CTL}>&-
}
first="$(ls_run "$S/root" isolated)"
normal="$(ls_run "" normal)"
again="$(ls_run "$S/root" isolated)"
[[ "$first" == null && "$normal" == null && "$again" == isolated ]] \
  || fail "local storage: isolated $first, normal $normal, isolated again $again"
fresh plain2 ""
start index.html; wait_for "RESULT ready"; stop
has "RESULT present null"
has "RESULT present-again null"

# 4 and 5. Policy, bridge, navigation and opener.
fresh bridge
ZS_SMOKE_DIALOG='["/picked"]' start bridge.html
wait_for "RESULT location "
wait_for "RESULT portal "  # the portal window reports on its own time
stop
csp="default-src 'self'; img-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:"
has "RESULT csp $csp"
has "RESULT module ran"
has "RESULT inline blocked"
has "RESULT eval blocked"
has "RESULT https-image blocked"
has "ZSIMG /nope origin=zsapp://localhost"
has "RESULT zsimg 404 unknown zsimg route"
info="$(sed -n 's/^RESULT app_info ok //p' "$S/out" | jq -cS .)"
[[ "$info" == '{"build":123,"platform":"linux","productName":"Zelnor Select","protocolScheme":"zsimg","version":"1.8.5"}' ]] \
  || fail "app_info: $info"
has "RESULT nope err Command nope not found"
has 'RESULT set_rating err invalid args `fileIds` for command `set_rating`: command set_rating missing required key fileIds'
has 'RESULT import_card err invalid args `source` for command `import_card`: command import_card missing required key source'
has "RESULT portal __zs undefined zs-handler undefined"
has "RESULT location zsapp://localhost/bridge.html"
has "OPENER https://example.invalid/blank"
grep -q 'OPENER file:' "$S/out" && fail "a file:// link reached the opener"
for url in "file:///etc/passwd" "javascript:alert(1)" "zsapp://localhost/"; do
  has "RESULT open_url $url err Not allowed to open url $url"
done
has 'RESULT dialog ok ["/picked"]'

# 8. A saved 1500 × 900 restores as such, 800 × 600 as the minimum; a first start is 1360 × 860.
size_of() { xwininfo -name "Zelnor Select" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
for saved in none 1500x900 800x600; do
  fresh "size-$saved"
  # The identifier depends on the work root: a first run's profile folder names it.
  start index.html; wait_for "RESULT ready"
  got="$(size_of)"
  if [[ $saved == none ]]; then
    [[ "$got" == 1360x860 ]] || fail "first start size $got"
    pos="$(xwininfo -name "Zelnor Select" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x "," y}')"
    cx="${pos%,*}"; cy="${pos#*,}"
    (( cx > 200 && cx < 400 && cy > 50 && cy < 260 )) || fail "first start not centred: $pos"
    stop
    continue
  fi
  stop
  ws="$(ls -d "$S"/data/example.zelnor.select* | head -1)"; ws="$S/cfg/$(basename "$ws")/.window-state.json"
  w="${saved%x*}"; h="${saved#*x}"
  mkdir -p "$(dirname "$ws")"
  echo "{\"main\":{\"width\":$w,\"height\":$h,\"x\":40,\"y\":40,\"maximized\":false,\"decorated\":true,\"fullscreen\":false}}" >"$ws"
  : >"$S/out"; rm -f "$S/ctl"
  start index.html; wait_for "RESULT ready"
  got="$(size_of)"; stop
  want="$saved"; [[ $saved == 800x600 ]] && want=900x620
  [[ "$got" == "$want" ]] || fail "saved $saved restored as $got"
done

# 6. A saved maximised state: unmapped until presented, then maximised.
fresh maxi
start index.html; wait_for "RESULT ready"; stop
ws="$(ls -d "$S"/data/example.zelnor.select* | head -1)"; ws="$S/cfg/$(basename "$ws")/.window-state.json"
mkdir -p "$(dirname "$ws")"
echo '{"main":{"width":1400,"height":900,"x":10,"y":10,"maximized":true,"decorated":true,"fullscreen":false}}' >"$ws"
: >"$S/out"; rm -f "$S/ctl"
start never.html; wait_for "RESULT ready"
[[ "$(map_state)" == IsUnMapped || -z "$(map_state)" ]] || fail "maximised window shown before presenting"
echo 'zsRun("present_main_window")' >&$CTL; wait_for "RESULT present_main_window null"
wid="$(xwininfo -name "Zelnor Select" | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
for _ in $(seq 50); do xprop -id "$wid" _NET_WM_STATE | grep -q MAXIMIZED_VERT && break; sleep 0.1; done
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT || fail "not maximised: $(xprop -id "$wid" _NET_WM_STATE)"
stop

kill $OB 2>/dev/null
exit $((failures > 0))
