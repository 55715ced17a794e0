#!/usr/bin/env bash
# End to end through a real thumbnailer daemon: the registration's entry points
# tumblerd (on a private session bus) at the real zs-thumbnailer and plug-in; the
# stored thumbnail of a CR3 file carries its URI and the host's own pixels.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
TUMBLERD=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd
for need in "$TUMBLERD" "$(command -v dbus-run-session)" "$(command -v dbus-monitor)" "$(command -v gdbus)" \
  "$(command -v identify)" "$(command -v convert)"; do
  [[ -x "$need" ]] || { echo "FAIL: missing $need (packages tumbler, dbus, libglib2.0-bin, imagemagick)" >&2; exit 1; }
done
mkdir -p "$T/bin" "$T/photos"
cp "$ZS_BIN/zelnor-select" "$ZS_BIN/zs-thumbnailer" "$ZS_BIN/libzs_thumbnails.so" "$T/bin/"
env -u DISPLAY "$T/bin/zelnor-select" --install-raw-thumbnails || fail "install"

"$ZS_BIN/zs-fixtures" raw --layout cr3 --orientation 6 -o "$T/photos/IMG_1.CR3" >/dev/null || fail "fixture"
uri="file://$T/photos/IMG_1.CR3"
thumb="$XDG_CACHE_HOME/thumbnails/normal/$(printf '%s' "$uri" | md5sum | cut -d' ' -f1).png"
dbus-run-session -- bash -c '
  dbus-monitor --session "type=signal,interface=org.freedesktop.thumbnails.Thumbnailer1" >"$4" 2>/dev/null & mon=$!
  "$1" & pid=$!
  for _ in $(seq 600); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.thumbnails.Thumbnailer1 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
    --method org.freedesktop.thumbnails.Thumbnailer1.Queue "[\"$2\"]" "[\"image/x-canon-cr3\"]" normal default 0 >/dev/null
  for _ in $(seq 1200); do grep -q "\"$2\"" "$4" 2>/dev/null && grep -q "member=Ready" "$4" && break; sleep 0.1; done
  sleep 0.3
  kill $pid $mon 2>/dev/null; wait $pid $mon 2>/dev/null; true
' _ "$TUMBLERD" "$uri" "$thumb" "$T/monitor" 2>"$T/tumbler.err"
grep -q "member=Ready" "$T/monitor" && grep -q "\"$uri\"" "$T/monitor" || fail "no Ready for $uri ($(tail -3 "$T/tumbler.err"))"
[[ -f "$thumb" ]] || { fail "no thumbnail stored for $uri"; exit 1; }
[[ "$(identify -format '%[Thumb::URI]' "$thumb")" == "$uri" ]] || fail "Thumb::URI $(identify -format '%[Thumb::URI]' "$thumb")"
"$T/bin/zs-thumbnailer" -s 128 "$T/photos/IMG_1.CR3" "$T/direct.png" || fail "direct run"
[[ "$(identify -format '%wx%h' "$thumb")" == "$(identify -format '%wx%h' "$T/direct.png")" ]] || fail "sizes differ"
convert "$thumb" -depth 8 rgb:"$T/a.rgb" && convert "$T/direct.png" -depth 8 rgb:"$T/b.rgb"
cmp -s "$T/a.rgb" "$T/b.rgb" || fail "the stored thumbnail's pixels are not the host's"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "thumbnails through tumblerd: ok"
