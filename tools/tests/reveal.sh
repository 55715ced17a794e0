#!/usr/bin/env bash
# reveal without a file manager on the bus: the default folder handler (a
# recording desktop entry) gets the folder; missing paths and URLs start nothing.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT

mkdir -p "$W/data/applications" "$W/cfg" "$W/photos/sub"
touch "$W/photos/f.jpg"
cat > "$W/rec.sh" <<REC
#!/bin/sh
printf '%s\n' "\$@" >> "$W/launched"
REC
chmod +x "$W/rec.sh"
cat > "$W/data/applications/zs-recorder.desktop" <<DESK
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$W/rec.sh %u
MimeType=inode/directory;
DESK
printf '[Default Applications]\ninode/directory=zs-recorder.desktop\n' > "$W/cfg/mimeapps.list"
cp "$W/cfg/mimeapps.list" "$W/data/applications/mimeapps.list"

isolated() {
  env DBUS_SESSION_BUS_ADDRESS="unix:path=$W/no-bus" XDG_DATA_HOME="$W/data" XDG_CONFIG_HOME="$W/cfg" \
    XDG_DATA_DIRS="$W/none" HOME="$W" "$@"
}

# Waits up to 5 s for the recorder to have written N lines; prints the file.
launched_after() {
  local n="$1"
  for _ in $(seq 50); do
    [[ -f "$W/launched" && $(wc -l < "$W/launched") -ge $n ]] && break
    sleep 0.1
  done
  sed 's|^file://||' "$W/launched" 2>/dev/null
}

isolated "$T" reveal "$W/photos/f.jpg" >/dev/null || fail "reveal of a file failed"
got="$(launched_after 1)"
[[ "$got" == "$W/photos" ]] || fail "file: launched '$got', want its folder"

isolated "$T" reveal "$W/photos/sub" >/dev/null || fail "reveal of a folder failed"
got="$(launched_after 2 | tail -1)"
[[ "$got" == "$W/photos/sub" ]] || fail "folder: launched '$got'"

for bad in "$W/photos/missing.jpg" "https://x" "file://$W/photos"; do
  isolated "$T" reveal "$bad" >/dev/null 2>&1; rc=$?
  [[ $rc == 1 ]] || fail "reveal '$bad' exit $rc, want 1"
done
sleep 0.5
[[ $(wc -l < "$W/launched") == 2 ]] || fail "recorder started for a refused path: $(cat "$W/launched")"

# A bus without a file manager: the call fails and the folder is opened instead.
# The bus has no service folders, so nothing real can be activated.
if command -v dbus-run-session >/dev/null; then
  rm -f "$W/launched"
  cat > "$W/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$W</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  env XDG_DATA_HOME="$W/data" XDG_CONFIG_HOME="$W/cfg" XDG_DATA_DIRS="$W/none" HOME="$W" \
    dbus-run-session --config-file="$W/bus.conf" -- "$T" reveal "$W/photos/f.jpg" >/dev/null 2>"$W/err" || fail "reveal on an empty bus failed: $(cat "$W/err")"
  got="$(launched_after 1)"
  [[ "$got" == "$W/photos" ]] || fail "empty bus: launched '$got'"
fi

exit $((failures > 0))
