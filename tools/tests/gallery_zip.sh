#!/usr/bin/env bash
# The stored archive writer through `zs-tool zip`: what unzip and python's
# zipfile read back, digests and offsets, DOS times, and every refusal, each
# leaving neither the archive nor a partial file behind.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
W="$T/w"
mkdir -p "$W"
cd "$W"

no_leftovers() {  # no_leftovers LABEL: no partial file anywhere under $W
  local left
  left="$(find "$W" -name '*.partial-*' | head -3)"
  [[ -z "$left" ]] || fail "$1: partial left: $left"
}

# --- three files: readers, digests, offsets ---
printf 'hello' >a.txt
head -c 700000 /dev/urandom >b.bin
: >c.empty
"$Z" zip "$W/out.zip" a.txt=a.txt "b.bin=$W/b.bin" c.empty=c.empty >"$T/zip.json" || fail "three files: $(cat "$T/zip.json")"
unzip -tq out.zip >/dev/null || fail "unzip -t"
python3 -m zipfile -t out.zip >/dev/null || fail "python zipfile -t"
[[ "$(jq -r .sha256 "$T/zip.json")" == "$(sha256sum out.zip | cut -d' ' -f1)" ]] || fail "archive sha256"
[[ "$(jq -r .size "$T/zip.json")" == "$(stat -c %s out.zip)" ]] || fail "archive size"
python3 - "$T/zip.json" <<'PY' || fail "entries differ from their sources"
import json, sys, zipfile, hashlib, zlib
rec = json.load(open(sys.argv[1]))
z = zipfile.ZipFile(rec["path"])
data = open(rec["path"], "rb").read()
infos = z.infolist()
assert [i.filename for i in infos] == ["a.txt", "b.bin", "c.empty"], infos
for info, e in zip(infos, rec["entries"]):
    src = open(e["name"], "rb").read()
    assert info.compress_type == 0 and info.flag_bits == 0x800, (info.compress_type, info.flag_bits)
    assert info.create_version == 20 and info.extract_version == 20, (info.create_version, info.extract_version)
    assert info.extra == b"" and info.comment == b"", info.extra
    assert e["sha256"] == hashlib.sha256(src).hexdigest() and e["size"] == len(src)
    assert e["crc32"] == zlib.crc32(src) == info.CRC
    assert e["header_offset"] == info.header_offset
    assert e["data_offset"] == e["header_offset"] + 30 + len(e["name"].encode())
    assert data[e["data_offset"]:e["data_offset"] + e["size"]] == src
    assert z.read(info) == src
assert rec["entries"][2]["crc32"] == 0
PY

# --- DOS times: fixed, halved seconds, clamps ---
dos_time() {  # dos_time [--fixed-time] STAMP → Y-M-D h:m:s of the one entry
  local fixed=()
  [[ "$1" == --fixed-time ]] && { fixed=(--fixed-time); shift; }
  rm -f t.zip
  touch -d "$1" t.src
  "$Z" zip "${fixed[@]}" t.zip t.src >/dev/null || { echo "zip failed"; return; }
  python3 -c 'import zipfile; print("%04d-%02d-%02d %02d:%02d:%02d" % zipfile.ZipFile("t.zip").infolist()[0].date_time)'
}
: >t.src
while IFS='|' read -r flag stamp want; do
  got="$(dos_time $flag "$stamp")"
  [[ "$got" == "$want" ]] || fail "time of $stamp: $got, want $want"
done <<'EOF_T'
--fixed-time|2019-05-05 10:11:12Z|2026-01-01 00:00:00
|2026-03-04 13:45:37Z|2026-03-04 13:45:36
|1969-07-20 20:17:40Z|2022-01-01 00:00:00
|1975-06-15 08:00:00Z|1980-06-15 08:00:00
|2150-03-04 12:00:00Z|2107-03-04 12:00:00
|2108-02-29 00:00:01Z|2107-02-28 00:00:00
EOF_T

# --- refusals: nothing created ---
refuse() {  # refuse LABEL MESSAGE KIND ARGS...: fails with that text and kind, leaves no OUT
  local label="$1" want="$2" kind="$3"
  shift 3
  rm -f "$W/r.zip"
  if "$Z" zip "$W/r.zip" "$@" >/dev/null 2>"$T/err"; then
    fail "$label: packed"
  else
    [[ "$(jq -r .error "$T/err")" == "$want" ]] || fail "$label: $(cat "$T/err")"
    [[ "$(jq -r .kind "$T/err")" == "$kind" ]] || fail "$label kind: $(cat "$T/err")"
  fi
  [[ ! -e "$W/r.zip" ]] || fail "$label: archive written"
  no_leftovers "$label"
}
n240="$(printf 'n%.0s' $(seq 236)).jpg"
n241="x$n240"
refuse "no entries" "cannot build an empty ZIP archive with 0 entries" invalid_input
refuse "case duplicate" "duplicate ZIP entry filename: img_1.JPG" already_exists IMG_1.jpg=a.txt img_1.JPG=b.bin
refuse "non-ASCII case duplicate" "duplicate ZIP entry filename: é.jpg" already_exists É.jpg=a.txt é.jpg=b.bin
refuse "241 bytes" "ZIP entry filename exceeds 240 bytes: $n241" invalid_input "$n241=a.txt"
refuse "slash" "ZIP entry filename contains forbidden path syntax: a/b" invalid_input a/b=a.txt
refuse "backslash" 'ZIP entry filename contains forbidden path syntax: a\b' invalid_input 'a\b=a.txt'
refuse "tab" "ZIP entry filename contains control bytes: a	b" invalid_input "a	b=a.txt"
refuse "DEL" "ZIP entry filename contains control bytes: a$(printf '\x7f')b" invalid_input "a$(printf '\x7f')b=a.txt"
refuse "dot" "ZIP entry filename cannot be empty, '.', or '..'" invalid_input ..=a.txt
"$Z" zip "$W/ok.zip" "$n240=a.txt" "c:d.txt=b.bin" >/dev/null || fail "240 bytes and a colon refused"
python3 -c 'import zipfile,sys; n=[i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()]; assert len(n[0].encode())==240 and n[1]=="c:d.txt", n' ok.zip || fail "240-byte name"

ln -s "$W/b.bin" link.jpg
mkdir folder.jpg
refuse "symlink" "ZIP source must be a regular file (symlink rejected): L.jpg" permission_denied a.txt=a.txt L.jpg=link.jpg
refuse "folder" "ZIP source must be a regular file (symlink rejected): F.jpg" permission_denied F.jpg=folder.jpg
refuse "missing source" "No such file or directory" not_found a.txt=a.txt m.jpg=missing.jpg
[[ -e "$W/b.bin" ]] || fail "link target removed"

# --- changes after the checks, and a full disk: an existing archive stays ---
cp out.zip r.keep
after_check() {  # after_check LABEL NTH MESSAGE ACTION: the action runs while the NTH pass waits
  local label="$1" nth="$2" want="$3" action="$4" go="$T/go-$RANDOM"
  cp r.keep r.zip
  printf 'first version' >s.jpg
  ZS_FAULTS="zip_pass=wait:$go@$nth" "$Z" zip "$W/r.zip" a.txt=a.txt s.jpg=s.jpg >/dev/null 2>"$T/err" &
  local pid=$!
  for _ in $(seq 400); do [[ -n "$(find "$W" -name 'r.partial-*')" ]] && break; sleep 0.025; done
  sleep 0.5  # the run is past the partial file's creation and held at the pass
  eval "$action"
  touch "$go"
  if wait "$pid"; then fail "$label: packed"; fi
  [[ "$(jq -r .error "$T/err")" == "$want" ]] || fail "$label: $(cat "$T/err")"
  cmp -s r.zip r.keep || fail "$label: existing archive changed"
  no_leftovers "$label"
}
# Passes: a.txt 1 and 2, s.jpg 3 and 4.
after_check "link swapped in" 3 "ZIP source must be a regular file (symlink rejected): s.jpg" \
  'rm s.jpg; ln -s "$W/b.bin" s.jpg'
rm -f s.jpg
after_check "rewritten between passes" 4 "source file 's.jpg' changed while packing ZIP archive" \
  'printf "other version" >s.jpg'
cp r.keep r.zip
ZS_FAULTS="write=ENOSPC@2" "$Z" zip "$W/r.zip" a.txt=a.txt b.bin=b.bin >/dev/null 2>"$T/err" && fail "full disk: packed"
[[ "$(jq -r .error "$T/err")" == "No space left on device" ]] || fail "full disk: $(cat "$T/err")"
cmp -s r.zip r.keep || fail "full disk: existing archive changed"
no_leftovers "full disk"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery zip: ok"
