#!/usr/bin/env bash
# Path keys, name rules, natural order, photo types, version and identity keys
# through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect_json WANT ARGS...: the tool's stdout, compact, equals WANT.
expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}

# expect_str TEXT ARGS...: the tool prints the JSON string TEXT.
expect_str() {
  local want="$1"; shift
  expect_json "$(jq -cn --arg t "$want" '$t')" "$@"
}

# Windows keys: path, then key (jq string form).
while IFS=$'\t' read -r path key; do
  expect_str "$key" path-key --windows -- "$path"
done <<'EOF'
C:/Photos/./2024/../Shoot/	c:\photos\shoot
C:\	c:\
C:	c:
C:\\\\Photos	c:\photos
C:\..	c:\
C:a\..\..\b	c:..\b
..\a	..\a
a\..\..\b	..\b
\\Server\Share	\\server\share\
\\Server\Share\Dir\	\\server\share\dir
\\server	\\server
\\server\	\\server
\\server\share\..\x	\\server\share\x
//server/share/a	\\server\share\a
\\?\C:\Photos\A.CR3	c:\photos\a.cr3
\\?\UNC\srv\shr\x	\\srv\shr\x
.	
/	\
\\	\\
ΟΔΟΣ\Ä.JPG	οδος\ä.jpg
C:\İ	c:\i̇
EOF
expect_json '""' path-key --windows ""
expect_json '"οδος\\ä.jpg"' path-key --windows 'ΟΔΟΣ\Ä.JPG'
[[ "$("$T" path-key --windows 'ΟΔΟΣ' | jq -r .)" == $'\xce\xbf\xce\xb4\xce\xbf\xcf\x82' ]] || fail "final sigma"
[[ "$("$T" path-key --windows $'\xc4\xb0' | jq -r .)" == $'i\xcc\x87' ]] || fail "U+0130"
expect_json '["c:\\","c:\\"]' path-key --windows --with-separator 'C:\'
expect_json '["c:\\photos","c:\\photos\\"]' path-key --windows --with-separator 'C:\Photos'
expect_json '["","\\"]' path-key --windows --with-separator ""

# Platform keys.
expect_json '"/home/U/P/B"' path-key /home/U/P/./a/../B/
expect_json '"/x/y"' path-key //x//y/
expect_json '"/"' path-key /..
expect_json '"../b"' path-key a/../../b
expect_json '""' path-key .
expect_json '"/S/ÄB/x\\y.JPG"' path-key '/S/ÄB/x\y.JPG'
expect_str $'/a\xef\xbf\xbdb' path-key $'/a\xffb'
expect_json '["/P","/P/"]' path-key --with-separator /P

# File-name rules.
long="Name exceeds the 255-character Windows filename limit."
expect_str "Name contains an illegal character: ':'." validate-name a:b
expect_str "$long" validate-name "$(printf 'a%.0s' {1..299}):"
expect_str "Name cannot end with a dot or trailing space on Windows." validate-name "nul "
expect_json 'null' validate-name "con .txt"
expect_str "'con' is a reserved Windows device name." validate-name con
expect_str "'Con.txt' is a reserved Windows device name." validate-name Con.txt
expect_str "Name cannot be empty, '.', or '..'." validate-name ..
expect_str "Name cannot start with a dot ('.')." validate-name .hidden
expect_json 'null' validate-name "$(printf 'a%.0s' {1..255})"
expect_str "$long" validate-name "$(printf 'a%.0s' {1..256})"
expect_str "$long" validate-name "$(printf '\U0001F4F7%.0s' {1..128})"
expect_str "$long" validate-name "$(printf '\u0436%.0s' {1..200})"

# Natural order.
expect_json '["IMG-3.jpg","IMG_1.jpg","IMG_002.jpg","IMG_2.JPG","IMG_2.jpg","img_2.jpg","IMG_2a.jpg","IMG_10.jpg"]' \
  sort-names IMG_10.jpg IMG_2.jpg img_2.jpg IMG_2.JPG IMG_002.jpg IMG_2a.jpg IMG-3.jpg IMG_1.jpg
expect_json '["a007","a7"]' sort-names a7 a007
expect_json '["a0","a00"]' sort-names a00 a0
nines=$(printf '9%.0s' {1..23}); big="1$(printf '0%.0s' {1..23})"
expect_json "[\"$nines\",\"$big\"]" sort-names "$big" "$nines"
expect_json '[]' sort-names

# Photo types.
expect_json '{"photo":true,"raw":false,"jpeg":true}' photo-type ..jpg
expect_json '{"photo":true,"raw":true,"jpeg":false}' photo-type IMG_1.CR3
for p in .cr3 IMG_1. IMG_1.cr3.xmp A.jfif; do
  expect_json '{"photo":false,"raw":false,"jpeg":false}' photo-type "$p"
done

# Version and identity keys of files on disk.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf 0123456789 > "$dir/f"
touch -d @1.5 "$dir/f"
expect_json '"1_500000000_10"' version-key "$dir/f"
id="$("$T" identity-key "$dir/f" | jq -r .)"
[[ "$id" =~ ^[0-9]+-[0-9]+-10-1500000000$ ]] || fail "identity-key gave $id"
head -c 1234 /dev/zero > "$dir/old"
touch -d 1969-07-20T20:17:00Z "$dir/old"
expect_json '"0_0_1234"' version-key "$dir/old"
expect_json 'null' identity-key "$dir/old"
expect_json 'null' identity-key "$dir"
expect_json '"0_0_0"' version-key "$dir/missing"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "core rules: ok"
