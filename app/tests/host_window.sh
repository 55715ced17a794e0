#!/usr/bin/env bash
# zsimg and the embedded interface in a real window under Xvfb and openbox:
# the embedded asset by fetch and on a canvas, the grid interest across a
# reload, pending pictures when the image queue is dropped (test build), and
# the program's own page loading clean and reading its settings, printing
# through the GTK print operation (a PDF export, then the real dialog) and the
# editor hand-off's file dialog. The part "tools" (a ctest of its own): the
# print dialog's sheet as painted, the contact sheet's and the preview's PNG on
# the X clipboard after real clicks on their buttons, and Related Photos, default
# apps and a failed Lightroom transfer as painted.
# The part "portal" (a ctest of its own): the gallery portal window against
# fake-gallery, its hand-off POST, its size, title and reuse, what it paints,
# its navigation rule, and sign-out closing it and deleting the cookies. The
# part "galleries" (a ctest of its own): the gallery dialogs as painted, with
# fake-gallery as the gallery origin.
# Fails when the display cannot start.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb_session.bash"
PART=main
case "${1:-}" in tools | share | portal | galleries) PART="$1"; shift ;; esac
if [[ "${1:-}" != --inner ]]; then
  xvfb_outer_setup xprop xdotool xwininfo xclip cjpeg jq curl node pdfinfo pdftoppm import identify convert python3
  if [[ $PART == main ]]; then xvfb_run_inner "$0"; else xvfb_run_inner "$0" "$PART"; fi
  rc=$?
  name=host-window; [[ $PART == main ]] || name="host-window $PART"
  [[ $rc -eq 0 ]] && echo "$name: all passed"
  exit $rc
fi

xvfb_inner_setup
trap 'kill $OB 2>/dev/null' EXIT

# fresh NAME: a scenario's own HOME, XDG folders and work root, and its own
# folder $PHOTOS of real JPEGs IMG_1.jpg … IMG_7.jpg (no thumbnail stored yet).
fresh() {
  S="$T/$1"; rm -rf "$S"; mkdir -p "$S"/{home,data,cfg,cache,run,root,w,photos}; chmod 700 "$S/run"
  export HOME="$S/home" XDG_DATA_HOME="$S/data" XDG_CONFIG_HOME="$S/cfg" XDG_CACHE_HOME="$S/cache" \
    XDG_RUNTIME_DIR="$S/run" QUILLMAR_GALLERY_WORK_ROOT="$S/root"
  PHOTOS="$S/photos"
  for i in 1 2 3 4 5 6 7; do
    { printf 'P6\n96 64\n255\n'; head -c $((96 * 64 * 3)) /dev/urandom; } | cjpeg >"$PHOTOS/IMG_$i.jpg"
  done
}
# start PAGE: zs-host-smoke on a page, output in $S/out, control FIFO $S/ctl.
start() {
  mkfifo "$S/ctl"
  (cd "$S/w" && ZS_SMOKE_PAGE="$1" ZS_SMOKE_CONTROL="$S/ctl" exec "$ZS_BIN/zs-host-smoke") >"$S/out" 2>&1 &
  PID=$!
  exec {CTL}>"$S/ctl"
}
stop() {
  [[ -n "${CTL:-}" ]] && { exec {CTL}>&-; CTL=""; }
  kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null
}
# wait_for TEXT: until a line holds it (60 s at most, so a hang fails).
wait_for() {
  for _ in $(seq 600); do grep -qF -- "$1" "$S/out" && return 0; sleep 0.1; done
  fail "never saw '$1' in $S/out"; return 1
}
# wait_count PATTERN N: until N lines match the extended regex (60 s at most).
wait_count() {
  for _ in $(seq 600); do [[ "$(grep -cE -- "$1" "$S/out")" -ge "$2" ]] && return 0; sleep 0.1; done
  fail "saw $(grep -cE -- "$1" "$S/out") lines matching '$1', wanted $2"; return 1
}
has() { grep -qxF -- "$1" "$S/out" || fail "missing line: $1"; }
# Console lines look like "[SOURCE: ]CONSOLE [KIND ]LEVEL text".
console_problems() { grep -E 'CONSOLE ([A-Z]+ )?ERROR|Content Security Policy|Refused to' "$S/out"; }

if [[ $PART == main ]]; then
# The asset by fetch and on a canvas; the console reaches stdout; the grid
# interest starts afresh when the page reloads.
fresh images
start images.html
wait_for "RESULT ready"
echo 'zsAsset()' >&$CTL
wait_for "RESULT asset fetch "
wait_for "RESULT asset canvas "
# The body arrives byte for byte as the image scheme answers it.
want="$(echo '{"id":1,"img":"/asset/frame-oak.jpg","label":"main","origin":null}' \
  | "$ZS_BIN/zs-invoke" --no-data-root | grep -m1 '^{"id":1,' | jq -r .sha256)"
[[ ${#want} -eq 64 ]] || fail "zs-invoke gave no asset digest: '$want'"
has "RESULT asset fetch 200 embedded image/jpeg $want"
has "RESULT asset canvas ok true true"
has "ZSIMG /asset/frame-oak.jpg origin=zsapp://localhost"
# Another view on the same web context is refused, without ACAO, so its fetch fails.
echo 'window.webkit.messageHandlers.zstest.postMessage({ portal: "zsapp://localhost/portal-images.html" })' >&$CTL
wait_for "RESULT portal picture "
has "RESULT portal fetch failed"
has "RESULT portal picture error"
[[ "$(grep -c '^ZSIMG-ANSWER /asset/frame-oak.jpg 403 none zsimg access restricted to main window$' "$S/out")" -eq 2 ]] \
  || fail "portal answers: $(grep '^ZSIMG-ANSWER /asset/frame-oak.jpg 403' "$S/out")"
# Paths and queries reach the routes as written, never percent-decoded.
echo 'zsRoutes()' >&$CTL
wait_for "RESULT route /preview/1?mode=f%61st "
has "RESULT route /asset/frame%2Doak.jpg 404 asset not found"
has "RESULT route /Thumb/1 404 unknown zsimg route"
has "RESULT route /thumb/%2B1 400 invalid file id"
has "RESULT route /preview/1?mode=f%61st 400 invalid preview mode"
# Test builds write the page console to stdout, policy violations included.
echo 'console.error("zs-console-probe"); const i = new Image(); i.src = "https://example.invalid/p.png"; document.body.append(i)' >&$CTL
wait_for "zs-console-probe"
console_problems | grep -q 'zs-console-probe' || fail "console error not recognised: $(grep 'zs-console-probe' "$S/out")"
for _ in $(seq 100); do console_problems | grep -q 'example.invalid' && break; sleep 0.1; done
console_problems | grep -q 'example.invalid' || fail "no policy violation on the console: $(grep '^CONSOLE' "$S/out")"
echo "zsGrid($(jq -Rn --arg p "$PHOTOS" '$p'))" >&$CTL
wait_for "RESULT grid before "
has "RESULT grid before 503 cancelled"
wait_for "RESULT reloaded"
wait_for "RESULT grid after "
has "RESULT grid after 200 decode"
stop

# A test build drops the image queue with requests waiting: one worker held
# by a slow decode, five thumbnails waiting. Every waiting picture fails, and
# so does one asked for after the drop.
fresh drop
ZS_TEST_SET="cores=2,decode_delay_ms=4000,drop_image_queue_at=5" start images.html
wait_for "RESULT ready"
echo "zsPictures($(jq -Rn --arg p "$PHOTOS" '$p'), 0, 6)" >&$CTL
wait_for "image queue dropped with "
wait_count '^RESULT picture [0-5] error$' 5
echo "zsPictures($(jq -Rn --arg p "$PHOTOS" '$p'), 6, 1)" >&$CTL
wait_for "RESULT picture 6 "
has "RESULT picture 6 error"
# The running decode ends normally: every picture settles, none hangs.
wait_count '^RESULT picture [0-6] (load|error)$' 7
errors="$(grep -cE '^RESULT picture [0-6] error$' "$S/out")"
dropped="$(grep -cE '^ZSIMG-ANSWER /thumb/[0-9]+ 500 .* image request dropped$' "$S/out")"
[[ $errors -ge 6 && $dropped -eq $errors ]] || fail "drop: $errors pictures failed, $dropped dropped answers"
stop

# The program itself: the embedded interface loads without a console error or
# policy violation, and its settings read reaches the dispatcher.
fresh program
(cd "$S/w" && ZS_TEST_SET="log_commands=1" exec "$ZS_BIN/zelnor-select") >"$S/out" 2>&1 &
PID=$!
wait_for "command get_settings from main answered ok"
wait_for "main window presented"
# Settled: no new output for 1.5 s (30 s at most).
last=-1
for _ in $(seq 60); do
  now="$(wc -c <"$S/out")"
  [[ "$now" == "$last" ]] && break
  last="$now"; sleep 1.5
done
problems="$(console_problems)"
[[ -z "$problems" ]] || fail "the page logged: $problems"
kill -0 "$PID" 2>/dev/null || fail "the program ended: $(tail -5 "$S/out")"
stop

# Test builds run ZS_TEST_SET=page_script=FILE in the main page (the culling
# benchmark drives the program's grid this way): it sees the launch folder's tiles.
fresh script
cat >"$S/page.js" <<'JS'
console.log('PAGE-SCRIPT platform ' + JSON.stringify(window.__zs.platform));
const poll = () => {
  const n = document.querySelectorAll('#grid-viewport [data-index]').length;
  if (n) console.log('PAGE-SCRIPT tiles ' + n); else requestAnimationFrame(poll);
};
poll();
JS
(cd "$S/w" && ZS_TEST_SET="page_script=$S/page.js" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
wait_for "PAGE-SCRIPT tiles 7" || fail "page script: $(grep -v '^$' "$S/out" | tail -5)"
# The page reads the same platform record as under the test harness.
gallery_host="$(sed -n 's/.*kGalleryServiceHost = "\([^"]*\)".*/\1/p' "$(dirname "$0")/../../zs-gallery/include/zs/gallery/origin.hpp")"
grep -qF "PAGE-SCRIPT platform {\"os\":\"linux\",\"separator\":\"/\",\"caseSensitivePaths\":true,\"imageOrigin\":null,\"galleryHost\":\"$gallery_host\"}" "$S/out" \
  || fail "platform record: $(grep -F 'PAGE-SCRIPT platform' "$S/out")"
stop

# What the grid paints in the program's own view: the paint probe of the
# browser tests, fed by the test build's snapshot hook (ZS_TEST_SET
# snapshot_dir=DIR). The filled grid with its marks is kept under the build folder.
fresh paint
UI="$(cd "$(dirname "$0")/../../ui" && pwd)"
ZS_UI_HARNESS="$ZS_BIN/zs-ui-harness" node --input-type=module \
  -e "import('$UI/test/e2e/paint-fixtures.js').then((m) => m.paintFolder(process.argv[1]))" "$S/quads" >/dev/null \
  || fail "paint fixtures not made"
cat "$UI/test/paint/probe.js" "$UI/test/paint/host-driver.js" >"$S/paint.js"
mkdir -p "$S/snap"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/paint.js,snapshot_dir=$S/snap" exec "$ZS_BIN/zelnor-select" "$S/quads") >"$S/out" 2>&1 &
PID=$!
wait_for "PAINT done" || grep -F "PAINT error" "$S/out" >&2
for check in fill marks fit list viewer cut; do
  line="$(grep -oE "PAINT $check (ok|FAIL.*)" "$S/out")"
  [[ "$line" == "PAINT $check ok" ]] || fail "webkit paint check $check: ${line:-missing}"
done
keep="$ZS_BIN/../host-window"
mkdir -p "$keep" && cp "$S"/snap/*.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
stop

# Ctrl+wheel and Ctrl+= reach the page's own handlers through real X events:
# the wheel over the grid resizes the thumbnails, Ctrl+= zooms the viewer, and
# the page itself is never zoomed.
fresh keys
cat >"$S/keys.js" <<'JS'
let last = '';
let at = '';
const report = () => {
  const tile = document.querySelector('#grid-viewport [data-index="0"]');
  if (tile && !at) {
    const r = tile.getBoundingClientRect();
    at = `${Math.round(r.left + r.width / 2)},${Math.round(r.top + r.width / 2)}`;
  }
  const readout = document.getElementById('size-readout')?.textContent;
  const stats = document.getElementById('viewer-stats')?.textContent ?? '';
  const line = at ? `tile=${at} resized=${readout !== '180'} viewer=${stats || 'closed'} ` +
    `zoom=${window.visualViewport?.scale ?? 1}/${window.devicePixelRatio}/${window.innerWidth}` : '';
  if (line && line !== last) {
    last = line;
    console.log('PAGE-KEYS ' + line);
  }
  requestAnimationFrame(report);
};
report();
JS
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/keys.js" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
if wait_for "PAGE-KEYS tile="; then
  W="$(xdotool search --sync --onlyvisible --pid "$PID" 2>/dev/null | head -1)"
  first="$(grep -m1 -oE 'PAGE-KEYS .*' "$S/out")"
  read -r gx gy <<<"$(sed -E 's/.*tile=([0-9]+),([0-9]+).*/\1 \2/' <<<"$first")"
  zoom0="$(sed -E 's/.*zoom=//' <<<"$first")"
  xdotool windowactivate --sync "$W" mousemove --window "$W" "$gx" "$gy" click 1
  xdotool keydown ctrl click 5 click 5 keyup ctrl
  wait_for "resized=true"
  # Over the folder tree nothing handles it, and the page still keeps its zoom.
  xdotool mousemove --window "$W" 40 300 keydown ctrl click 4 click 4 click 4 keyup ctrl
  sleep 0.5
  last="$(grep -oE 'PAGE-KEYS .*' "$S/out" | tail -1)"
  [[ "$(sed -E 's/.*zoom=//' <<<"$last")" == "$zoom0" ]] || fail "Ctrl+wheel zoomed the page: $first → $last"
  xdotool key Return
  wait_for " · Fit · "
  xdotool key ctrl+equal
  wait_for "% · " || fail "Ctrl+= did not zoom the viewer: $(grep -oE 'PAGE-KEYS .*' "$S/out" | tail -1)"
  last="$(grep -oE 'PAGE-KEYS .*' "$S/out" | tail -1)"
  [[ "$(sed -E 's/.*zoom=//' <<<"$last")" == "$zoom0" ]] || fail "Ctrl+= zoomed the page: $first → $last"
fi
stop

# ---- hand-offs: printing and the editor's dialog ----------------------------------------
# hand_page FILE JS: a page script that waits for the grid, opens $PHOTOS for
# its ids (in `ids`) and runs JS; `say(text)` prints "PAGE-HAND text".
hand_page() {
  cat >"$1" <<JS
(async () => {
  const say = (t) => console.log('PAGE-HAND ' + t);
  while (document.querySelectorAll('.grid-tile').length < 3) await new Promise((r) => setTimeout(r, 100));
  // Past the launch guard's present, so nothing raises the main window over a dialog.
  await new Promise((r) => setTimeout(r, 2500));
  try {
    const ids = (await window.__zs.invoke('open_catalog', { path: '$PHOTOS' })).photos.map((p) => p.fileId);
    $2
  } catch (e) { say('error ' + e); }
})();
JS
}
# solid NAME W H R G B: a one-colour JPEG in $PHOTOS.
solid() {
  { printf 'P6\n%s %s\n255\n' "$2" "$3"; python3 -c "import sys; sys.stdout.buffer.write(bytes([$4,$5,$6])*($2*$3))"; } | cjpeg >"$PHOTOS/$1"
}
PRINT_ARGS="{ fileIds: ids, paperId: 'a4', fitMode: 'fit', rotateToFit: false, marginCm: 1, useFullRaw: false }"

# The PDF export of three photos: every page drawn, page 1 rendered while the
# main loop keeps answering the page, and the photo inside its box on paper.
fresh print
rm -f "$PHOTOS"/*.jpg
for i in 1 2 3; do solid "IMG_$i.jpg" 300 200 200 30 30; done
hand_page "$S/page.js" "
    const printing = window.__zs.invoke('print_photos_native_cmd', $PRINT_ARGS);
    let done = false;
    printing.finally(() => { done = true; });
    // get_settings every 50 ms while the job runs.
    (async () => { while (!done) { await window.__zs.invoke('get_settings', {}); await new Promise((r) => setTimeout(r, 50)); } })();
    say('answer ' + JSON.stringify(await printing));"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_LOG=debug ZS_TEST_SET="print_backend=pdf,print_pdf=$S/out.pdf,print_render_delay_ms=1500,log_commands=1,page_script=$S/page.js" \
  exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
if wait_for "PAGE-HAND "; then
  [[ "$(grep -m1 -oE 'PAGE-HAND answer .*' "$S/out" | sed 's/^PAGE-HAND answer //' | jq -cS .)" == '{"cancelled":false,"printedPages":3}' ]] ||
    fail "print answer: $(grep PAGE-HAND "$S/out")"
  [[ "$(pdfinfo "$S/out.pdf" 2>/dev/null | grep -E '^(Pages|Page size):' | tr -s ' ')" == \
     "$(printf 'Pages: 3\nPage size: 595.276 x 841.89 pts (A4)')" ]] || fail "pdf: $(pdfinfo "$S/out.pdf" 2>&1)"
  # The main loop served the page while page 1 was being rendered.
  awk '/print page 1 rendering/ { r = 1 } r && /command get_settings from main answered ok/ { g = 1 }
       /print page 1 drawn/ { exit !(r && g) }' "$S/out" || fail "no get_settings answered while page 1 rendered"
  # Page 2 at 72 dpi: red inside the placed box, white outside (±2 px). The device is
  # GTK's A4 with its default margins (18 pt, bottom 40 pt): printable 559 × 784 from
  # (18, 18); 1 cm inside the paper's edge leaves the box 539 × 774 at (10, 10), and
  # the 3:2 photo fits it as 539 × 359 at (10, 217).
  grep -qF "print page 2 on 595x842 at 72x72 dpi, printable 559x784 from 18,18: 10,217 539x359" "$S/out" ||
    fail "page 2 placement: $(grep 'print page 2 on' "$S/out")"
  pdftoppm -r 72 -f 2 -l 2 "$S/out.pdf" "$S/page"
  python3 - "$S"/page-2.ppm 28 235 567 593 <<'PY' || fail "page 2 pixels"
import sys
data = open(sys.argv[1], 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split()); px = head[3]
x0, y0, x1, y1 = map(int, sys.argv[2:])
bad = 0
for y in range(h):
    for x in range(w):
        r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
        inside = x0 + 2 <= x <= x1 - 2 and y0 + 2 <= y <= y1 - 2
        outside = not (x0 - 2 <= x <= x1 + 2 and y0 - 2 <= y <= y1 + 2)
        if inside and not (r > 150 and g < 90 and b < 90): bad += 1
        if outside and not (r > 245 and g > 245 and b > 245): bad += 1
sys.exit(1 if bad else 0)
PY
fi
stop

# A photo that cannot be rendered ends the job with its text and no page count.
fresh print-fail
rm -f "$PHOTOS"/*.jpg
solid IMG_1.jpg 300 200 200 30 30; solid IMG_3.jpg 300 200 200 30 30
printf 'not a photo' >"$PHOTOS/IMG_2.jpg"
hand_page "$S/page.js" "try { say('answer ' + JSON.stringify(await window.__zs.invoke('print_photos_native_cmd', $PRINT_ARGS))); }
    catch (e) { say('failed ' + e); }"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="print_backend=pdf,print_pdf=$S/out.pdf,page_script=$S/page.js" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
if wait_for "PAGE-HAND "; then
  grep -qE 'PAGE-HAND failed .+' "$S/out" || fail "render failure answered: $(grep PAGE-HAND "$S/out")"
  grep -q 'print page 2 failed' "$S/out" && ! grep -q 'print page 3 ' "$S/out" ||
    fail "pages after the failure: $(grep 'print page' "$S/out")"
fi
stop

# The real dialog, unscripted: "Print", transient for the main window, painted; Escape cancels.
fresh dialog
hand_page "$S/page.js" "say('answer ' + JSON.stringify(await window.__zs.invoke('print_photos_native_cmd', $PRINT_ARGS)));"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/page.js" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
D="$(visible_window 60 '^Print$')"
M="$(xdotool search --onlyvisible --name '^Zelnor Select' | head -1)"
if [[ -n "$D" && -n "$M" ]]; then
  [[ "$(xprop -id "$D" WM_TRANSIENT_FOR)" == "WM_TRANSIENT_FOR(WINDOW): window id # $(printf '0x%x' "$M")" ]] ||
    fail "print dialog owner: $(xprop -id "$D" WM_TRANSIENT_FOR), main $(printf '0x%x' "$M")"
  xdotool windowactivate --sync "$D"; sleep 1
  import -window "$D" "$S/print-dialog.png"
  (( $(convert "$S/print-dialog.png" -format '%k' info:) > 50 )) || fail "the print dialog is blank"
  xdotool key Escape
  wait_for 'PAGE-HAND answer '
  [[ "$(grep -m1 -oE 'PAGE-HAND answer .*' "$S/out" | sed 's/^PAGE-HAND answer //' | jq -cS .)" == '{"cancelled":true,"printedPages":0}' ]] ||
    fail "escaped dialog: $(grep PAGE-HAND "$S/out")"
else
  fail "no print dialog (dialog '$D', main '$M')"
fi
stop

# The editor's file dialog shows its "Application" filter (the test build logs where
# the dialog's combo boxes are on the screen, and the shot there holds painted text);
# Ctrl+L, a path and Enter start the editor, which is remembered.
fresh editor
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/editor-argv"\n' "$S" >"$S/my-editor"
chmod 755 "$S/my-editor"
hand_page "$S/page.js" "say('answer ' + JSON.stringify(await window.__zs.invoke('edit_externally', { fileIds: [ids[0]], mode: 'choose' })));"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/page.js,dialog_widgets=1" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
D="$(visible_window 60 '^Choose your photo editor$')"
if [[ -n "$D" ]]; then
  xdotool windowactivate --sync "$D"
  wait_for "dialog widgets of 'Choose your photo editor' logged"
  combos="$(grep -oE "dialog widget combo '.*' at [0-9]+,[0-9]+ [0-9]+x[0-9]+" "$S/out")"
  box="$(sed -nE "s/^dialog widget combo 'Application' at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\3x\4+\1+\2/p" <<<"$combos" | head -1)"
  if [[ -n "$box" ]]; then
    # The combo as painted: a light button with dark text on it (a few frames may
    # still be on their way on a loaded machine).
    painted=""
    for _ in $(seq 20); do
      import -window root -crop "$box" +repage "$S/filter.ppm" 2>/dev/null
      painted="$(python3 "$(dirname "$0")/lib/text_painted.py" "$S/filter.ppm")"
      [[ "$painted" == yes ]] && break
      sleep 0.5
    done
    [[ "$painted" == yes ]] || fail "the Application filter is not painted at $box: $painted"
  else
    fail "no Application filter shown in the dialog: ${combos:-no combo boxes}"
  fi
  xdotool key ctrl+l; sleep 0.3
  xdotool type "$S/my-editor"; sleep 0.3
  xdotool key Return
  wait_for 'PAGE-HAND answer ["my-editor"]'
  for _ in $(seq 50); do [[ -s "$S/editor-argv" ]] && break; sleep 0.1; done
  [[ "$(cat "$S/editor-argv" 2>/dev/null)" == "$PHOTOS/IMG_1.jpg" ]] || fail "editor argv: $(cat "$S/editor-argv" 2>&1)"
  [[ "$(cat "$S/root/photo-editor.json")" == "[\"$S/my-editor\"]" ]] || fail "editor not remembered"
else
  fail "no editor dialog"
fi
stop

# The confirmation of the Lightroom hand-off: a warning with the page's own
# button labels; Return takes the default "Continue".
fresh confirm
hand_page "$S/page.js" "say('answer ' + JSON.stringify(await window.__zs.host('dialog.message', { title: 'Temporary originals', kind: 'warning', message: '2 photos are in a temporary folder.', okLabel: 'Continue', cancelLabel: 'Cancel' })));"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/page.js,dialog_widgets=1" exec "$ZS_BIN/zelnor-select" "$PHOTOS") >"$S/out" 2>&1 &
PID=$!
D="$(visible_window 60 '^Temporary originals$')"
if [[ -n "$D" ]]; then
  xdotool windowactivate --sync "$D"
  wait_for "dialog widgets of 'Temporary originals' logged"
  buttons="$(grep -oE "dialog widget button '[^']*'" "$S/out" | sort | tr '\n' ' ')"
  [[ "$buttons" == "dialog widget button 'Cancel' dialog widget button 'Continue' " ]] || fail "confirm buttons: $buttons"
  grep -q "dialog widget message-type 1" "$S/out" || fail "confirm kind: $(grep -oE 'message-type [0-9]+' "$S/out")"
  xdotool key Return
  wait_for 'PAGE-HAND answer true' || fail "confirm answer: $(grep PAGE-HAND "$S/out")"
else
  fail "no confirmation dialog"
fi
stop

fi

# ---- photo tools in the program's own view (part "tools") ------------------------------
if [[ $PART == tools ]]; then
fresh tools
UI="$(cd "$(dirname "$0")/../../ui" && pwd)"
ZS_UI_HARNESS="$ZS_BIN/zs-ui-harness" node --input-type=module \
  -e "import('$UI/test/e2e/paint-fixtures.js').then((m) => m.paintFolder(process.argv[1]))" "$S/quads" >/dev/null \
  || fail "paint fixtures not made"
cat "$UI/test/paint/probe.js" "$UI/test/paint/host-tools.js" >"$S/tools.js"
mkdir -p "$S/snap" "$S/copies"
# A recorded copy of a_land.jpg for Related Photos.
cp "$S/quads/a_land.jpg" "$S/copies/a_land.jpg"
"$ZS_BIN/zs-tool" linklog --root "$S/root" record "$S/quads/a_land.jpg" "$S/copies/a_land.jpg" Copy >/dev/null \
  || fail "link not recorded"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
# No Lightroom Classic here: its transfer fails. Only a Lightroom started from below
# $S/pf would count as running, not a fake one of a test running beside this one.
(cd "$S/w" && unset ProgramFiles APPDATA && ZS_TEST_SET="page_script=$S/tools.js,snapshot_dir=$S/snap,lightroom_exe_under=$S/pf" \
  exec "$ZS_BIN/zelnor-select" "$S/quads") >"$S/out" 2>&1 &
PID=$!
# real_click NAME: the page's "PAINT click NAME x,y", clicked with the X pointer.
real_click() {
  wait_for "PAINT click $1 " || return 1
  local at W
  at="$(grep -m1 -oE "PAINT click $1 [0-9]+,[0-9]+" "$S/out" | sed -E 's/.* //')"
  W="$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | head -1)"
  [[ -n "$W" ]] || { fail "no window of the program"; return 1; }
  xdotool windowactivate --sync "$W" mousemove --window "$W" "${at%,*}" "${at#*,}" click 1
}
# clip_size: the size of the image/png on the X clipboard (5 s at most for it).
clip_size() {
  local size=""
  for _ in $(seq 50); do
    size="$(xclip -selection clipboard -t image/png -o 2>/dev/null | identify -format '%wx%h' - 2>/dev/null)"
    [[ -n "$size" ]] && break
    sleep 0.1
  done
  echo "${size:-none}"
}
check_line() {
  local line
  line="$(grep -oE "PAINT $1 (ok|FAIL.*)" "$S/out")"
  [[ "$line" == "PAINT $1 ok" ]] || fail "webkit check $1: ${line:-missing $(grep -F 'PAINT error' "$S/out")}"
}
for check in print-fit print-portrait print-fill; do
  wait_for "PAINT $check " || break
  check_line "$check"
done
if real_click copy-sheet && wait_for "PAINT sheet-copy "; then
  check_line sheet-cells
  check_line sheet-copy
  [[ "$(clip_size)" == 1600x688 ]] || fail "contact sheet on the clipboard: $(clip_size)"
fi
if real_click copy-preview && wait_for "PAINT preview-copy "; then
  check_line preview-copy
  [[ "$(clip_size)" == 1600x1067 ]] || fail "preview on the clipboard: $(clip_size)"
fi
for check in related default-apps lightroom; do
  wait_for "PAINT $check " || break
  check_line "$check"
done
wait_for "PAINT done" || grep -F "PAINT error" "$S/out" >&2
keep="$ZS_BIN/../host-window"
mkdir -p "$keep" && cp "$S"/snap/{print-*,related,default-apps,lightroom}.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
stop
fi

# ---- the share wizard in the program's own view (part "share") --------------------------
# fake-gallery is the gallery origin, with a signed-in session; the wizard
# opens from Share ▾ on three quadrant photos and is checked as painted, then
# a tile dragged; step 5's bars while the service holds the run's first
# request (its capabilities), released once they are checked; the run
# publishes, and steps 6 and 7 are checked as painted.
if [[ $PART == share ]]; then
fresh share
UI="$(cd "$(dirname "$0")/../../ui" && pwd)"
mkdir -p "$S/Harbour Party" "$S/snap"
for f in a_land:600x400 b_port:400x600 c_land:600x400; do
  "$ZS_BIN/zs-fixtures" jpeg --size "${f#*:}" -o "$S/Harbour Party/${f%%:*}.jpg" >/dev/null || fail "fixture ${f%%:*}"
done
TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
jq -n --arg t "$TOKEN" --arg hold "$S/release-run" '{tokens: {($t): {}}, rules: [
  {method: "GET", path: "/api/v2/capabilities", times: 1, holdUntil: $hold, body: {upload_hosts: ["127.0.0.1"]}}]}' >"$S/fake.json"
"$ZS_BIN/fake-gallery" --port 0 --scenario "$S/fake.json" --log "$S/fake.log" >"$S/fake.out" 2>&1 </dev/null &
FAKE=$!
for _ in $(seq 600); do origin="$(jq -r '.origin // empty' "$S/fake.out" 2>/dev/null)"; [[ -n "$origin" ]] && break; sleep 0.05; done
[[ -n "$origin" ]] || fail "fake-gallery did not start: $(cat "$S/fake.out")"
printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
  "$(( $(date +%s) + 3600 ))" | ZELNOR_SELECT_GALLERY_ORIGIN="$origin" "$ZS_BIN/zs-tool" gallery session save >/dev/null ||
  fail "session save"
cat "$UI/test/paint/probe.js" "$UI/test/paint/host-share.js" >"$S/share.js"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZELNOR_SELECT_GALLERY_ORIGIN="$origin" ZS_TEST_SET="page_script=$S/share.js,snapshot_dir=$S/snap" \
  exec "$ZS_BIN/zelnor-select" "$S/Harbour Party") >"$S/out" 2>&1 &
PID=$!
# The run waits for its capabilities until the bars are checked (or the page gave up).
for _ in $(seq 1200); do grep -qE 'PAINT (share-bars|error|done)' "$S/out" && break; sleep 0.1; done
touch "$S/release-run"
# The upload itself (three small photos) takes seconds, more under a sanitizer.
for _ in $(seq 1800); do grep -qE 'PAINT (error|done)' "$S/out" && break; sleep 0.1; done
grep -qF "PAINT done" "$S/out" || fail "the page did not finish: $(grep -F 'PAINT error' "$S/out")"
for check in share-step1 share-drag share-bars share-frame share-message; do
  line="$(grep -oE "PAINT $check (ok|FAIL.*)" "$S/out")"
  [[ "$line" == "PAINT $check ok" ]] || fail "webkit check $check: ${line:-missing}"
done
keep="$ZS_BIN/../host-window"
mkdir -p "$keep" && cp "$S"/snap/share-*.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
stop
kill "$FAKE" 2>/dev/null; wait "$FAKE" 2>/dev/null
fi

# ---- the gallery dialogs in the program's own view (part "galleries") -----------------
# fake-gallery is the gallery origin and a user session is stored: a member's
# explanation, My Galleries with 40 rows and the delete confirmation, then a
# partner's progress dialog while the order draft's creation is held.
if [[ $PART == galleries ]]; then
fresh galleries
source "$(dirname "$0")/../../tools/tests/lib/fake_gallery.bash"
trap 'stop_fakes; kill $OB 2>/dev/null' EXIT
UI="$(cd "$(dirname "$0")/../../ui" && pwd)"
TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$TOKEN\": {}}}" >"$T/fake.json"
start_fake --plain
export ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP"
printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
  "$(( $(date +%s) + 3600 ))" | "$ZS_BIN/zs-tool" gallery session save >/dev/null || fail "session save"
rules() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
items="$(jq -cn '[range(40) | {id: "g-\(.)", title: "Gallery \(. + 1)", status: "published",
  publication: {share_url: "https://example.org/g/gallery-\(. + 1)"}, access_policy: {mode: "password", password: "ABCD-EFGH"},
  ordered_asset_ids: ["a1", "a2"]}]')"
rules "$(jq -cn --argjson items "$items" '[
  {method: "GET", path: "/api/v2/me", body: {user_id: "u1", display_name: "Ann Studio", account_kind: "photographer", is_partner: false}},
  {method: "GET", path: "/api/v2/galleries", body: {items: $items, next_cursor: null}}]')"
mkdir -p "$S/three" "$S/snap"
cp "$PHOTOS"/IMG_{1,2,3}.jpg "$S/three/"
{ echo "window.zsGalleryGo = $(jq -n --arg p "$S/go-partner" '$p');"
  cat "$UI/test/paint/probe.js" "$UI/test/paint/host-galleries.js"; } >"$S/galleries.js"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/galleries.js,snapshot_dir=$S/snap" exec "$ZS_BIN/zelnor-select" "$S/three") >"$S/out" 2>&1 &
PID=$!
if wait_for "PAINT need partner"; then
  curl -s -o /dev/null -X DELETE "$LOOP/__fake/rules"
  rules "$(jq -cn --arg hold "$S/release" '[
    {method: "GET", path: "/api/v2/me", body: {user_id: "u2", display_name: "Pat Partner", account_kind: "partner", is_partner: true}},
    {method: "POST", path: "/api/v2/order-drafts", holdUntil: $hold, status: 503, body: {error: "orders_paused"}}]')"
  mkdir "$S/go-partner"
fi
wait_for "PAINT done" || grep -F "PAINT error" "$S/out" >&2
for check in gallery-explain gallery-list gallery-confirm gallery-order-4 gallery-order-12; do
  line="$(grep -oE "PAINT $check (ok|FAIL.*)" "$S/out")"
  [[ "$line" == "PAINT $check ok" ]] || fail "webkit check $check: ${line:-missing}"
done
: >"$S/release"
keep="$ZS_BIN/../host-window"
mkdir -p "$keep" && cp "$S"/snap/gallery-*.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
stop
fi

# ---- the gallery portal window (part "portal") ------------------------------------------
if [[ $PART == portal ]]; then
fresh portal
source "$(dirname "$0")/../../tools/tests/lib/fake_gallery.bash"
trap 'stop_fakes; kill $OB 2>/dev/null' EXIT
token() { echo "at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"; }
# One token for each session: a sign-out revokes the one it ends.
TOKEN="$(token)" TOKEN2="$(token)" TOKEN3="$(token)"
jq -n --arg a "$TOKEN" --arg b "$TOKEN2" --arg c "$TOKEN3" '{tokens: {($a): {}, ($b): {}, ($c): {}}}' >"$T/fake.json"
start_fake --plain --name other
OTHER="$P"
start_fake --plain
export ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP"
# session TOKEN: a signed-in session of that token in the connection folder.
session() {
  printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$1" \
    "$(( $(date +%s) + 3600 ))" | "$ZS_BIN/zs-tool" gallery session save >/dev/null || fail "session save"
}
session "$TOKEN"
rules() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
logged() { jq -c --arg m "$1" --arg p "$2" 'select(.method == $m and (.path | test($p)))' "$T/fake.log"; }
probes() { logged POST '^/portal/probe$' | jq -c '.body | fromjson'; }
# said TEXT: the page script printed "PORTAL TEXT" (a console line).
said() { grep -qF -- "PORTAL $1" "$S/out" || fail "the page did not say: $1"; }
# wm_name WINDOW: its _NET_WM_NAME as xprop prints it in UTF-8.
wm_name() { LC_ALL=C.UTF-8 xprop -id "$1" _NET_WM_NAME; }
# pixels FILE X,Y...: the PNG reader's record of a snapshot.
pixels() { node "$(dirname "$0")/lib/png_pixels.mjs" "$@"; }
# painted_page FILE: the hand-off page fills the 1140 x 800 view: its band and
# square at their centres, its background in the four corners.
painted_page() {
  pixels "$1" 570,160 500,500 0,0 1139,0 0,799 1139,799 | jq -en 'input | 
    def near($c): [., $c] | transpose | all(.[0] - .[1] | fabs <= 3);
    .width == 1140 and .height == 800 and (.points[0] | near([220,40,40])) and (.points[1] | near([40,80,230]))
    and (.points[2:] | all(near([12,90,60])))' >/dev/null
}
# A 512-byte code of every printable character, led by ones that need encoding.
CODE="$(python3 -c 'import sys; s = "\"<&%+*-._~" + "".join(chr(c) for c in range(0x21, 0x7f)) * 6; sys.stdout.write(s[:512])')"
ENCODED="$(python3 -c 'import sys; sys.stdout.write("".join(c if c.isalnum() or c in "*-._" else "%%%02X" % ord(c) for c in sys.argv[1]))' "$CODE")"
STEPS="checkout,checkout-port,mailto,mailto-attach,other-host,http-service,other-port,iframe,window-open,window-open-checkout,blank-link,blank-link-mailto"
cat >"$S/portal.js" <<JS
(async () => {
  const say = (t) => console.log('PORTAL ' + t);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Each step waits for the test to make the folder go-NAME.
  const go = async (name) => {
    for (;;) {
      const [ready] = await window.__zs.invoke('check_paths_exist', { paths: ['$S/go-' + name] });
      if (ready) return;
      await sleep(100);
    }
  };
  const run = async (tag, cmd, args) => {
    try { say(tag + ' answer ' + JSON.stringify(await window.__zs.invoke(cmd, args))); }
    catch (e) { say(tag + ' error ' + e); }
  };
  await go('codes');
  for (const tag of ['long', 'empty', 'space', 'first']) await run(tag, 'gallery_open_portal', { destination: 'earnings' });
  await go('again');
  await run('again', 'gallery_open_portal', { destination: 'Galleries', params: { page_query: 'do=$STEPS&other=$OTHER' } });
  await go('order');
  await run('order', 'gallery_order_framed_print', { photoPaths: ['$PHOTOS/IMG_1.jpg'] });
  // Sign-outs with the portal open, then with only the main window, each followed by a hand-off.
  for (const tag of ['signout', 'reopen', 'signout-main', 'reopen-main']) {
    await go(tag);
    if (tag.startsWith('signout')) await run(tag, 'gallery_sign_out', {});
    else await run(tag, 'gallery_open_portal', { destination: 'earnings' });
  }
})();
JS
mkdir -p "$S/snap"
echo '{"welcomeCompleted":true}' >"$S/root/settings.json"
(cd "$S/w" && ZS_TEST_SET="page_script=$S/portal.js,opener_log=1,snapshot_dir=$S/snap" exec "$ZS_BIN/zelnor-select") >"$S/out" 2>&1 &
PID=$!
# The codes the service hands out: 513 bytes, empty, with a space; then the good one.
rules "$(jq -cn --arg u "$LOOP/portal/handoff" --arg c "$CODE" '[
  {method: "POST", path: "/api/v2/me/portal-session", times: 1, body: {url: $u, code: ("a" * 513)}},
  {method: "POST", path: "/api/v2/me/portal-session", times: 1, body: {url: $u, code: ""}},
  {method: "POST", path: "/api/v2/me/portal-session", times: 1, body: {url: $u, code: "a b"}},
  {method: "POST", path: "/api/v2/me/portal-session", times: 1, body: {url: $u, code: $c}}]')"
wait_for "main window presented"
mkdir "$S/go-codes"
if wait_for "PORTAL first "; then
  for tag in long empty space; do said "$tag error invalid URL: invalid portal handoff code"; done
  said "first answer null"
  # Nothing opened before the good ticket, and the window exactly once.
  awk '/PORTAL space error/ { s = 1 } /portal window opened/ && !s { exit 1 }' "$S/out" || fail "a window before the good ticket"
  W="$(timeout 60 xdotool search --sync --name 'Payouts & Earnings$' | head -1)"
  wait_for "after load of $LOOP/portal/handoff written to"
  if [[ -n "$W" ]]; then
    [[ "$(wm_name "$W")" == '_NET_WM_NAME(UTF8_STRING) = "Zelnor Dorazer — Payouts & Earnings"' ]] ||
      fail "title: $(wm_name "$W")"
    xprop -id "$W" WM_NORMAL_HINTS | grep -qF "program specified minimum size: 760 by 560" ||
      fail "minimum size: $(xprop -id "$W" WM_NORMAL_HINTS)"
    [[ "$(xwininfo -id "$W" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')" == 1140x800 ]] ||
      fail "size: $(xwininfo -id "$W" | grep -E 'Width|Height')"
  else
    fail "no portal window titled for earnings"
  fi
  # One form POST of the code, which no URL carries.
  posts="$(logged POST '^/portal/handoff$')"
  [[ "$(wc -l <<<"$posts")" == 1 && "$(jq -r .body <<<"$posts")" == "code=$ENCODED" ]] || fail "hand-off: $posts"
  [[ "$(jq -r '.headers[] | select(.[0] | ascii_downcase == "content-type") | .[1]' <<<"$posts")" == application/x-www-form-urlencoded ]] ||
    fail "hand-off type: $posts"
  jq -r '.path + "?" + (.query // "")' "$T/fake.log" | grep -qF -e "$CODE" -e "$ENCODED" && fail "the code in a URL"
  # Painted in the program's view: the page fills the view.
  page="$(grep -m1 -oE "after load of $LOOP/portal/handoff written to .*" "$S/out" | sed 's/.* written to //')"
  painted_page "$page" || fail "hand-off page painted: $(pixels "$page" 570,160 500,500 0,0 1139,799)"
  for _ in $(seq 100); do [[ -n "$(probes)" ]] && break; sleep 0.1; done
  [[ "$(probes | head -1)" == '{"zs":"undefined","handler":"undefined","cookie":""}' ]] || fail "first probe: $(probes | head -1)"
fi

# Again while minimised: the same window, retitled, restored, with a second POST;
# then the page's navigations.
if [[ -n "${W:-}" ]]; then
  windows_before="$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | wc -l)"
  xdotool windowminimize --sync "$W"
  for _ in $(seq 100); do xprop -id "$W" WM_STATE | grep -q 'Iconic' && break; sleep 0.1; done
  mkdir "$S/go-again"
  wait_for "PORTAL again "
  said "again answer null"
  for _ in $(seq 100); do [[ "$(wm_name "$W")" == *'"Zelnor Dorazer"' ]] && break; sleep 0.1; done
  [[ "$(wm_name "$W")" == '_NET_WM_NAME(UTF8_STRING) = "Zelnor Dorazer"' ]] || fail "retitled: $(wm_name "$W")"
  for _ in $(seq 100); do xprop -id "$W" WM_STATE | grep -q 'Normal' && break; sleep 0.1; done
  xprop -id "$W" WM_STATE | grep -q 'window state: Normal' || fail "not restored: $(xprop -id "$W" WM_STATE)"
  [[ "$(xdotool search --name '^Zelnor Dorazer' | wc -l)" == 1 ]] || fail "portal windows: $(xdotool search --name '^Zelnor Dorazer' | wc -l)"
  [[ "$(grep -c 'portal window opened' "$S/out")" == 1 ]] || fail "a second portal window"
  # The second page's navigations end with its own "done".
  for _ in $(seq 600); do [[ "$(probes | grep -c '"done":true')" -ge 2 ]] && break; sleep 0.1; done
  [[ "$(probes | grep -c '"done":true')" -ge 2 ]] || fail "the page's navigations did not finish: $(probes | tail -2)"
  [[ "$(logged POST '^/portal/handoff$' | wc -l)" == 2 ]] || fail "second hand-off: $(logged POST '^/portal/handoff$' | wc -l)"
  [[ "$(probes | grep -c '"cookie":"zs_portal=')" == 1 ]] || fail "the second hand-off carried no cookie: $(probes | grep cookie)"
  # Checkout pages and plain mail links reach the opener, in place or as new windows; nothing else does.
  opened="$(grep -oE '^OPENER .*' "$S/out")"
  want="OPENER https://checkout.payments.example/pay/cs_test_1?x=1
OPENER mailto:studio@example.com?subject=Order%20help&body=Hello
OPENER https://checkout.payments.example/pay/cs_test_3
OPENER mailto:studio@example.com?subject=Blank"
  [[ "$opened" == "$want" ]] || fail "opened: $opened"
  for url in "https://checkout.payments.example:8443/pay/cs_test_2" "mailto:studio@example.com?subject=x&attach=/etc/passwd" \
    "https://elsewhere.example/page" "http://127.0.0.1:$OTHER/port-page" "http://127.0.0.1:$OTHER/frame" \
    "https://elsewhere.example/popup" "https://elsewhere.example/blank"; do
    grep -qF "portal view refused $url" "$S/out" || fail "not refused: $url"
  done
  grep -qE "portal view refused http://[^/]+/page$" "$S/out" || fail "http on the service host not refused"
  [[ ! -s "$T/other.log" ]] || fail "another loopback port was reached: $(cat "$T/other.log")"
  [[ "$(probes | jq -r 'select(.step) | .at' | sort -u)" == "$LOOP/portal/handoff?do=$STEPS&other=$OTHER" ]] ||
    fail "the page moved: $(probes | jq -r 'select(.step) | .at' | sort -u)"
  [[ "$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | wc -l)" == "$windows_before" ]] || fail "a new window opened"
  # about:blank, before each hand-off, is dark throughout (no white flash), the
  # window's second one at the full size.
  blanks="$(grep -oE 'after load of about:blank written to .*' "$S/out" | sed 's/.* written to //')"
  [[ "$(wc -l <<<"$blanks")" -ge 2 ]] || fail "about:blank snapshots: $blanks"
  for f in $blanks; do
    pixels "$f" | jq -en 'input | .colours == 1 and .first == [30,30,30]' >/dev/null || fail "about:blank painted: $f $(pixels "$f")"
  done
  pixels "$(tail -1 <<<"$blanks")" | jq -en 'input | .width == 1140 and .height == 800' >/dev/null ||
    fail "about:blank size: $(pixels "$(tail -1 <<<"$blanks")")"
  # Every refusal's snapshot still shows the page.
  refusals="$(grep -oE 'after refusal of .* written to .*' "$S/out" | sed 's/.* written to //')"
  [[ "$(wc -l <<<"$refusals")" -ge 12 ]] || fail "refusal snapshots: $(wc -l <<<"$refusals")"
  for f in $refusals; do painted_page "$f" || fail "after a refusal, $f: $(pixels "$f" 570,160 500,500 0,0)"; done
fi

# The framed-print order opens its configurator in the portal window, with its POST.
mkdir "$S/go-order"
if wait_for "PORTAL order "; then
  [[ "$(grep -m1 -oE 'PORTAL order answer .*' "$S/out" | sed 's/^PORTAL order answer //' | jq -c '[.photoCount, .portalTicket.destination, (.draftId | length > 0)]')" == \
     '[1,"create_order",true]' ]] || fail "order: $(grep 'PORTAL order' "$S/out")"
  for _ in $(seq 100); do [[ -n "$(xdotool search --name 'Order Framed Print$')" ]] && break; sleep 0.1; done
  [[ -n "$(xdotool search --name 'Order Framed Print$')" ]] || fail "no configurator window"
  for _ in $(seq 100); do [[ "$(logged POST '^/portal/handoff$' | wc -l)" == 3 ]] && break; sleep 0.1; done
  ticket="$(logged POST '/me/portal-session$' | tail -1 | jq -r '.body | fromjson | .destination')"
  [[ "$ticket" == create_order && "$(logged POST '^/portal/handoff$' | wc -l)" == 3 ]] || fail "order hand-off: $ticket"
fi

# Sign-out closes the portal and deletes the web views' cookies: the next
# hand-off carries none, also when only the main window was open at the sign-out.
portal_windows() { xdotool search --name '^Zelnor Dorazer' 2>/dev/null | wc -l; }
# signed_out TAG: the page's sign-out answered the signed-out status, and the cookies went.
signed_out() {
  wait_for "PORTAL $1 " || return 1
  [[ "$(grep -m1 -oE "PORTAL $1 answer .*" "$S/out" | sed "s/^PORTAL $1 answer //" | jq -r .accountKind)" == signed_out ]] ||
    fail "$1: $(grep -F "PORTAL $1 " "$S/out")"
  wait_count 'cookies deleted' "$2"
}
# reopened TAG MARK: the page's portal opened again; COOKIE is what its hand-off
# (the first probe after line MARK of the fake's log) carried.
reopened() {
  COOKIE=none
  wait_for "PORTAL $1 " || return 1
  said "$1 answer null"
  local got
  for _ in $(seq 200); do
    got="$(tail -n +$(($2 + 1)) "$T/fake.log" | jq -c 'select(.method == "POST" and .path == "/portal/probe") | .body | fromjson
      | select(has("cookie")) | .cookie' | head -1)"
    [[ -n "$got" ]] && { COOKIE="$got"; return 0; }
    sleep 0.1
  done
  fail "$1: no probe of the hand-off page"
}
mkdir "$S/go-signout"
if signed_out signout 1; then
  for _ in $(seq 100); do [[ "$(portal_windows)" == 0 ]] && break; sleep 0.1; done
  [[ "$(portal_windows)" == 0 ]] || fail "the portal window stayed open after the sign-out"
  session "$TOKEN2"
  m="$(wc -l <"$T/fake.log")"
  mkdir "$S/go-reopen"
  reopened reopen "$m" && { [[ "$COOKIE" == '""' ]] || fail "the hand-off after the sign-out carried a cookie: $COOKIE"; }
  # The portal closed by hand (the window manager's close), so only main is open at the next sign-out.
  W="$(timeout 30 xdotool search --sync --name 'Payouts & Earnings$' | head -1)"
  [[ -n "$W" ]] && xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
  for _ in $(seq 100); do [[ "$(portal_windows)" == 0 ]] && break; sleep 0.1; done
  [[ "$(portal_windows)" == 0 ]] || fail "the portal window did not close"
  mkdir "$S/go-signout-main"
  signed_out signout-main 2
  session "$TOKEN3"
  m="$(wc -l <"$T/fake.log")"
  mkdir "$S/go-reopen-main"
  reopened reopen-main "$m" && { [[ "$COOKIE" == '""' ]] || fail "the hand-off after a sign-out from main carried a cookie: $COOKIE"; }
fi
stop
# The snapshots (and the program's output after a failure) are kept under the build folder.
keep="$ZS_BIN/../host-window/portal"
rm -rf "$keep"; mkdir -p "$keep" && cp "$S"/snap/*.png "$keep/" 2>/dev/null || fail "no snapshots in $S/snap"
((failures)) && cp "$S/out" "$T/fake.log" "$keep/"
fi

exit $((failures > 0))
