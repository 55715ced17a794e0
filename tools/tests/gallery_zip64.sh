#!/usr/bin/env bash
# Zip64 fields of the archive writer: an entry of 4,294,967,295 bytes (a sparse
# file) and a small one after it, whose local header then starts beyond 4 GiB.
# The archive takes about 4.3 GB of disk for the run.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
free_kib="$(df -Pk "$T" | awk 'NR == 2 { print $4 }')"
if [[ "$free_kib" -lt $((5 * 1024 * 1024)) ]]; then
  echo "FAIL: the zip64 check needs 5 GiB free in $T, $((free_kib / 1024)) MiB are" >&2
  exit 1
fi
truncate -s 4294967295 "$T/big.raw"
printf 'after the big one' >"$T/small.txt"
"$Z" zip --fixed-time "$T/big.zip" "big.raw=$T/big.raw" "small.txt=$T/small.txt" >"$T/zip.json" 2>"$T/err" ||
  fail "packing: $(cat "$T/err")"
rm -f "$T/big.raw"
python3 - "$T/big.zip" "$T/zip.json" <<'PY' || fail "zip64 fields"
import hashlib, json, struct, sys, zipfile
path, rec = sys.argv[1], json.load(open(sys.argv[2]))
z = zipfile.ZipFile(path)
big, small = z.infolist()
def local(info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        h = f.read(30)
        sig, version, flags, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack("<IHHHHHIIIHH", h)
        assert sig == 0x04034B50 and flags == 0x800 and method == 0
        f.seek(nlen, 1)
        return version, csize, usize, f.read(xlen)
# The big entry: version 45 and 20-byte zip64 extras in both headers, 0xFFFFFFFF sizes.
v, cs, us, extra = local(big)
assert (v, cs, us, len(extra)) == (45, 0xFFFFFFFF, 0xFFFFFFFF, 20), (v, cs, us, extra)
assert struct.unpack("<HHQQ", extra) == (1, 16, 4294967295, 4294967295)
assert big.create_version == 45 and big.extract_version == 45, (big.create_version, big.extract_version)
assert len(big.extra) == 20 and struct.unpack("<HHQQ", big.extra) == (1, 16, 4294967295, 4294967295)
assert big.file_size == 4294967295 and big.compress_size == 4294967295
# The small one: central version 45 with an offset-only extra, local version 20.
v, cs, us, extra = local(small)
assert (v, cs, us, extra) == (20, 17, 17, b""), (v, cs, us, extra)
assert small.create_version == 45 and small.extract_version == 45
assert len(small.extra) == 12 and struct.unpack("<HHQ", small.extra) == (1, 8, small.header_offset)
assert small.header_offset > 0xFFFFFFFF and small.header_offset == rec["entries"][1]["header_offset"]
# Both read back through the library, CRC checked.
h = hashlib.sha256()
with z.open(big) as f:
    while chunk := f.read(1 << 22):
        h.update(chunk)
assert h.hexdigest() == rec["entries"][0]["sha256"]
assert z.read(small) == b"after the big one"
PY
[[ "$(jq -r .size "$T/zip.json")" == "$(stat -c %s "$T/big.zip")" ]] || fail "archive size"
rm -f "$T/big.zip"
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery zip64: ok"
