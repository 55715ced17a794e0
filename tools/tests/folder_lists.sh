#!/usr/bin/env bash
# Folder photo lists, RAW partners and name-list matching through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
tmp="$(realpath "$tmp")"

expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}
# expect_error MESSAGE ARGS...: exit 1 and that error text on stderr.
expect_error() {
  local want="$1"; shift
  local err
  if err="$("$T" "$@" 2>&1 >/dev/null)"; then fail "zs-tool $* succeeded"; return; fi
  [[ "$(jq -r .error <<<"$err")" == "$want" ]] || fail "zs-tool $*: error $err, want $want"
}

D="$tmp/D"
mkdir -p "$D/Shoot.NEF" "$D/sub"
for n in IMG_0001.CR3 IMG_0001.JPG IMG_0002.jpg .hidden.jpg notes.txt; do echo x >"$D/$n"; done
ln -s IMG_0002.jpg "$D/L.jpg"
ln -s gone.jpg "$D/D.jpg"
ln -s sub "$D/X.jpg"
list() { jq -cn --arg d "$D" --argjson i "$1" '{folder:$d, photos:($ARGS.positional|map($d+"/"+.)), index:$i}' --args "${@:2}"; }

expect_json "$(list 0 IMG_0001.CR3 IMG_0002.jpg L.jpg)" list-folder-photos "$D/IMG_0001.JPG"
expect_json "$(list 1 IMG_0001.CR3 IMG_0002.jpg L.jpg)" list-folder-photos "$D/IMG_0002.jpg"
expect_json "$(list 0 IMG_0001.CR3 IMG_0002.jpg L.jpg)" list-folder-photos "$D"
expect_json "$(list 3 IMG_0001.CR3 IMG_0002.jpg L.jpg .hidden.jpg)" list-folder-photos "$D/.hidden.jpg"
ln -s "$D" "$tmp/viaLink"
expect_json "$(list 0 IMG_0001.CR3 IMG_0002.jpg L.jpg)" list-folder-photos "$tmp/viaLink"
expect_error "No such file or directory" list-folder-photos "$D/missing.jpg"

# Two RAW files for one JPEG: the first in natural order stands for it.
P="$tmp/P"; mkdir "$P"
touch "$P/img_0005.CR3" "$P/IMG_0005.NEF" "$P/IMG_0005.jpg"
expect_json "$(jq -cn --arg d "$P" '{folder:$d, photos:[$d+"/img_0005.CR3", $d+"/IMG_0005.NEF"], index:0}')" \
  list-folder-photos "$P/IMG_0005.jpg"

R="$tmp/R"; mkdir "$R"
touch "$R/IMG_7.JPG" "$R/img_7.cr3" "$R/IMG_7.png" "$R/.IMG_7.JPG" "$R/.img_7.cr3"
expect_json "$(jq -cn --arg p "$R/img_7.cr3" '{partner:$p}')" raw-partner "$R/IMG_7.JPG"
expect_json '{"partner":null}' raw-partner "$R/IMG_7.CR3"
expect_json '{"partner":null}' raw-partner "$R/IMG_7.png"
expect_json '{"partner":null}' raw-partner "$R/.IMG_7.JPG"
expect_json '"img_0042"' file-stem "/x/IMG_0042.CR3"

expect_json '[["42",[0,2]],["img_0043.JPG",[1]],["IMG_0043",[1]]]' \
  match-names --names IMG_0042.CR3,IMG_0043.jpg,DSC_0042.NEF --text '12 x, 42; img_0043.JPG and IMG_0043'
expect_json '[["My Photo 1.jpg",[0]],["2",[1]]]' \
  match-names --name 'My Photo 1.jpg' --names IMG_2.jpg --text $'"My Photo 1.jpg"\r\n2 \r\n'
expect_json '[["1.jpg",[]]]' match-names --names IMG_2.jpg --text '"My Photo 1.jpg"'
expect_json '[["5",[1]]]' match-names --names IMG_3.jpg,IMG_5.jpg --text '5 3 kopijų'

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "folder lists: ok"
