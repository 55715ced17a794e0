#!/usr/bin/env bash
# Folder tree: child folders, roots with known folders and home, drives from
# canned mount tables, the user's own folders.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT

# --- child folders: natural order, links, hidden and non-folders ---
C="$W/c"
mkdir -p "$C/IMG_10" "$C/img_2" "$C/IMG_2" "$C/.dot/sub" "$C/target/x" "$C/onlydot/.hidden"
ln -s target "$C/link"
ln -s missing "$C/dangling"
touch "$C/file.jpg"
got="$("$T" child-folders "$C" | jq -c '[.[] | [.name, .kind, .hasChildren]]')"
want='[["IMG_2","folder",false],["img_2","folder",false],["IMG_10","folder",false],["link","folder",true],["onlydot","folder",false],["target","folder",true]]'
[[ "$got" == "$want" ]] || fail "child-folders: got $got"
got="$("$T" child-folders "$C" | jq -c '.[0] | keys_unsorted')"
[[ "$got" == '["name","path","kind","hasChildren"]' ]] || fail "child-folders keys: $got"
got="$("$T" child-folders "$C" | jq -r '.[0].path')"
[[ "$got" == "$C/IMG_2" ]] || fail "child-folders path: $got"
"$T" child-folders "$W/nope" >/dev/null 2>&1 && fail "child-folders of a missing folder succeeded"

# --- roots: quick folders from user-dirs, then home, then "/" ---
H="$W/h"
mkdir -p "$H/.config" "$H/Pics" "$H/Desk" "$H/Down" "$H/Docs" "$H/sub"
cat > "$H/.config/user-dirs.dirs" <<'DIRS'
XDG_PICTURES_DIR="$HOME/Pics"
XDG_DESKTOP_DIR="$HOME/Desk"
XDG_DOWNLOAD_DIR="$HOME/Down"
XDG_DOCUMENTS_DIR="$HOME/Docs"
XDG_MUSIC_DIR="$HOME/NoMusic"
DIRS
roots() { env -u XDG_CONFIG_HOME -u USERPROFILE HOME="$H" "$T" roots; }
got="$(roots | jq -c '[.[0:6][] | [.name, .kind, .path]]')"
want="$(jq -cn --arg h "$H" '[["Pictures","quick",($h+"/Pics")],["Desktop","quick",($h+"/Desk")],["Downloads","quick",($h+"/Down")],["Documents","quick",($h+"/Docs")],["h","quick",$h],["Local Disk (/)","drive","/"]]')"
[[ "$got" == "$want" ]] || fail "roots: got $got"
[[ "$(roots | jq -c '.[4].hasChildren')" == true ]] || fail "home hasChildren"

# A missing XDG entry falls back to $HOME/<Name> when it exists, else is left out.
sed -i '/XDG_DOCUMENTS_DIR/d;/XDG_DOWNLOAD_DIR/d' "$H/.config/user-dirs.dirs"
mkdir -p "$H/Documents"
got="$(roots | jq -c '[.[] | select(.kind=="quick") | .name]')"
[[ "$got" == '["Pictures","Desktop","Documents","h"]' ]] || fail "roots fallback: got $got"
got="$(roots | jq -r '.[] | select(.name=="Documents") | .path')"
[[ "$got" == "$H/Documents" ]] || fail "fallback path: $got"

# user-profile-folders: the known folders found, then $HOME and the six names unchecked.
got="$(env -u XDG_CONFIG_HOME HOME="$H" "$T" user-profile-folders | jq -c .)"
want="$(jq -cn --arg h "$H" '[$h, $h+"/Desk", $h+"/Pics", $h, $h+"/Desktop", $h+"/Downloads", $h+"/Pictures", $h+"/Documents", $h+"/Music", $h+"/Videos"]')"
[[ "$got" == "$want" ]] || fail "user-profile-folders: got $got want $want"

# --- drives from canned trees ---
S="$W/sys"; L="$W/by-label"
mkdir -p "$S/sdb1" "$S/sdc" "$S/sdd" "$S/sde" "$L"
echo 8:17 > "$S/sdb1/dev"; echo 0 > "$S/sdb1/removable"
echo 8:32 > "$S/sdc/dev"; echo 1 > "$S/sdc/removable"
echo 8:48 > "$S/sdd/dev"; echo 0 > "$S/sdd/removable"
echo 8:64 > "$S/sde/dev"; echo 0 > "$S/sde/removable"
ln -s ../../sdb1 "$L/CARD"
ln -s ../../sda2 "$L/My\x20Root"
cat > "$W/mountinfo" <<'MI'
22 28 0:21 / /proc rw,relatime - proc proc rw
23 28 0:22 / /sys rw,relatime - sysfs sysfs rw
26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw
28 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw
40 28 8:17 / /media/u/CARD rw,relatime - vfat /dev/sdb1 rw
41 28 8:80 / /run/media/u/X rw,relatime - exfat /dev/sdf1 rw
42 28 0:50 / /mnt/nas rw,relatime - nfs4 nas:/export rw
43 28 0:51 / /var/lib/docker/overlay2/m rw - overlay overlay rw
44 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro
45 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro
46 28 8:32 / /mnt/card rw - vfat /dev/sdc rw
47 28 8:48 / /mnt/data rw - ext4 /dev/sdd rw
48 28 8:48 /sub /mnt/data rw - ext4 /dev/sdd rw
49 28 8:64 / /mnt/with\040space rw - ext4 /dev/sde rw
50 28 0:60 / /tmp rw - tmpfs tmpfs rw
MI
got="$("$T" roots --mountinfo "$W/mountinfo" --sys-block "$S" --by-label "$L" | jq -c '[.[] | [.name, .kind, .path]]')"
want='[["My Root (/)","drive","/"],["CARD (/media/u/CARD)","removable","/media/u/CARD"],["Removable (/run/media/u/X)","removable","/run/media/u/X"],["Network (/mnt/nas)","network","/mnt/nas"],["Removable (/mnt/card)","removable","/mnt/card"],["Local Disk (/mnt/data)","drive","/mnt/data"],["Local Disk (/mnt/with space)","drive","/mnt/with space"]]'
[[ "$got" == "$want" ]] || fail "drives: got $got"
# Unlabelled root.
rm "$L/My\x20Root"
got="$("$T" roots --mountinfo "$W/mountinfo" --sys-block "$S" --by-label "$L" | jq -c '.[0].name')"
[[ "$got" == '"Local Disk (/)"' ]] || fail "unlabelled root: $got"

exit $((failures > 0))
