#!/usr/bin/env bash
# A photo whose name is not UTF-8 ("A\xff.jpg") beside a file literally named
# "A\uFFFD.jpg": every path crosses the JSON bridge in its exact form (each
# byte that is not UTF-8 as the lone surrogate \udcXX), so deleting, renaming,
# exporting and copying either photo acts on that file only; a text that is no
# exact form of a name is refused and nothing changes. Driven from Python,
# whose surrogateescape is the same mapping of bytes to text.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
FX="$ZS_BIN/zs-fixtures"
mkdir -p "$QUILLMAR_GALLERY_WORK_ROOT"
export FX I T

python3 - <<'PY' || fail "exact paths (see above)"
import json, os, subprocess, sys

FX, I, T = os.environ["FX"], os.environ["I"], os.environ["T"]
failures = []
def fail(msg): failures.append(msg); print("FAIL:", msg, file=sys.stderr)

BAD, TWIN = b"A\xff.jpg", "A\ufffd.jpg".encode()
def fixture(folder, bad_size="16x16", twin_size="32x16"):
    d = os.path.join(T.encode(), folder.encode())
    os.makedirs(d)
    for name, size in ((BAD, bad_size), (TWIN, twin_size)):
        # The fixture tool names its output in JSON: made under a plain name, then renamed.
        plain = os.path.join(d, b"plain.jpg")
        subprocess.run([FX, "jpeg", "--size", size, "-o", plain], check=True, stdout=subprocess.DEVNULL)
        os.rename(plain, os.path.join(d, name))
    return d
def names(d): return sorted(n for n in os.listdir(d) if not n.startswith(b"."))  # the cache is hidden
def content(p):
    with open(p, "rb") as f: return f.read()

class Invoke:
    def __init__(self):
        self.p = subprocess.Popen([I], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.n = 0
    def raw(self, text):
        # text: the JSON line as the page's JSON.stringify writes it (ASCII, lone surrogates escaped)
        self.n += 1
        self.p.stdin.write(text.encode() + b"\n"); self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line: raise SystemExit("zs-invoke ended")
            # a line that is not read as JSON is answered with no id
            if line.startswith(b'{"id":%d,' % self.n) or line.startswith(b'{"id":null,'): return json.loads(line)
    def cmd(self, name, args):
        return self.raw(json.dumps({"id": self.n + 1, "cmd": name, "args": args}))
    def ok(self, name, args, label):
        a = self.cmd(name, args)
        if "ok" not in a: fail(f"{label}: {a}"); return None
        return a["ok"]
    def close(self):
        self.p.stdin.close(); self.p.wait()

def text(path_bytes): return os.fsdecode(path_bytes)  # bytes -> the exact text form
def photos_of(inv, folder):
    cat = inv.ok("open_catalog", {"path": text(folder)}, "open_catalog") or {"photos": []}
    got = {os.fsencode(p["displayPath"]): p for p in cat["photos"]}
    for name in (BAD, TWIN):
        p = got.get(os.path.join(folder, name))
        if p is None: fail(f"listing lacks {name!r}: {list(got)}"); continue
        if os.fsencode(p["fileName"]) != name: fail(f"fileName of {name!r}: {p['fileName']!r}")
    return {name: got[os.path.join(folder, name)]["fileId"] if os.path.join(folder, name) in got else 0
            for name in (BAD, TWIN)}

inv = Invoke()

# --- 1. delete, permanently and to the Trash: only the named file goes --------------------------
for k, (gone, kept, permanent) in enumerate(((BAD, TWIN, True), (TWIN, BAD, True), (BAD, TWIN, False))):
    d = fixture(f"del-{k}")
    ids = photos_of(inv, d)
    kept_bytes = content(os.path.join(d, kept))
    targets = inv.ok("expand_delete_targets", {"fileIds": [ids[gone]]}, "expand") or []
    if [os.fsencode(t) for t in targets] != [os.path.join(d, gone)]: fail(f"expand {gone!r}: {targets!r}")
    n = inv.ok("delete_photos", {"paths": targets, "permanent": permanent}, f"delete {gone!r}")
    if n != 1: fail(f"delete {gone!r} (permanent {permanent}) answered {n}")
    if os.path.lexists(os.path.join(d, gone)): fail(f"{gone!r} not deleted")
    if not os.path.exists(os.path.join(d, kept)) or content(os.path.join(d, kept)) != kept_bytes:
        fail(f"deleting {gone!r} touched {kept!r}")

# --- 2. texts that are no exact form of a name: refused, nothing touched ---------------------------
d = fixture("refuse")
ids = photos_of(inv, d)
inv.ok("expand_delete_targets", {"fileIds": [ids[BAD], ids[TWIN]]}, "expand both")
before = names(d)
folder = json.dumps(text(d))[1:-1]
for bad_text in (r"A\udc41.jpg", r"A\ud800.jpg", r"A\udcc3\udca9.jpg", r"A\ufffd.jpg\u0000"):
    a = inv.raw('{"id":%d,"cmd":"delete_photos","args":{"paths":["%s/%s"],"permanent":true}}'
                % (inv.n + 1, folder, bad_text))
    if "err" not in a: fail(f"{bad_text} was not refused: {a}")
if names(d) != before: fail(f"a refusal changed the folder: {names(d)}")

# --- 3. batch rename: the valid twin alone; the other name refused before anything moves -----------
config = {"template": "textNumber", "text": "Trip", "separator": "_", "startNumber": 1,
          "automaticDigits": True, "extraLeadingZero": False, "orderMode": "filename", "cameraOffsetsSecs": {}}
def rename(name, k):
    d = fixture(f"ren-{k}")
    ids = photos_of(inv, d)
    other = TWIN if name == BAD else BAD
    other_bytes = content(os.path.join(d, other))
    ctx = inv.ok("prepare_batch_rename_context", {"fileIds": [ids[name]]}, "context") or {"items": []}
    inputs = [item["input"] for item in ctx["items"]]
    if [os.fsencode(i["path"]) for i in inputs] != [os.path.join(d, name)]: fail(f"context path: {inputs}")
    plan = inv.ok("preview_batch_rename", {"inputs": inputs, "config": config}, "preview") or {"items": []}
    ops = [[o["from"], o["to"]] for it in plan["items"] for o in it["operations"]]
    if [os.fsencode(o[0]) for o in ops] != [os.path.join(d, name)]: fail(f"plan of {name!r} moves {ops!r}")
    a = inv.cmd("execute_batch_rename_cmd", {"inputs": inputs, "config": config, "reviewed": ops})
    return d, other_bytes, a
d, other_bytes, a = rename(TWIN, 0)
if (a.get("ok") or {}).get("renamedFiles") != 1: fail(f"rename of the twin: {a}")
if names(d) != sorted([BAD, b"Trip_01.jpg"]): fail(f"after renaming the twin: {names(d)}")
elif content(os.path.join(d, BAD)) != other_bytes: fail("renaming the twin touched the other photo")
d, other_bytes, a = rename(BAD, 1)
if "not valid UTF-8" not in a.get("err", ""): fail(f"rename of the non-UTF-8 name: {a}")
if names(d) != sorted([BAD, TWIN]) or content(os.path.join(d, TWIN)) != other_bytes:
    fail(f"a refused rename changed the folder: {names(d)}")

# --- 4. export: the named source, written under its own name ------------------------------------
for k, (name, width) in enumerate(((BAD, 16), (TWIN, 32))):
    d = fixture(f"exp-{k}")
    out = os.path.join(T.encode(), b"out-%d" % k)
    request = {"photoPaths": [text(os.path.join(d, name))], "destination": {"custom": {"path": text(out)}},
               "format": "png", "quality": 90, "webpLossless": False, "tiffCompression": "none",
               "colorSpace": "srgb", "resizeMode": "original", "targetWidth": 0, "targetHeight": 0,
               "allowEnlarging": False, "rawSource": "embeddedJpeg", "copyExifGps": False, "useSequence": False,
               "sequencePrefix": "", "sequenceStart": 1, "automaticDigits": True, "extraLeadingZero": False}
    r = inv.ok("run_export_batch_cmd", {"request": request}, f"export {name!r}") or {}
    written = [os.fsencode(p) for p in r.get("exportedPaths", [])]
    want = os.path.join(out, name[:-4] + b".png")
    if written != [want]: fail(f"export of {name!r} wrote {written!r}, errors {r.get('errors')}")
    elif int.from_bytes(content(want)[16:20], "big") != width: fail(f"export of {name!r} read another source")

# --- 5. copy (C): the copy of each is its own bytes ---------------------------------------------
d = fixture("copy")
ids = photos_of(inv, d)
for k, name in enumerate((BAD, TWIN)):
    dest = os.path.join(T.encode(), b"copies-%d" % k)
    r = inv.ok("copy_originals_c", {"fileIds": [ids[name]], "destDir": text(dest)}, f"copy {name!r}") or []
    if [(x["status"], os.fsencode(x["targetPath"] or "")) for x in r] != [("copied", os.path.join(dest, name))]:
        fail(f"copy of {name!r}: {r}")
    if not os.path.isdir(dest) or names(dest) != [name] or content(os.path.join(dest, name)) != content(os.path.join(d, name)):
        fail(f"copy of {name!r} holds {names(dest) if os.path.isdir(dest) else None}")

inv.close()
sys.exit(1 if failures else 0)
PY

if ((failures)); then
  echo "invoke_exact_paths: $failures failure(s)" >&2
  exit 1
fi
echo "invoke_exact_paths: ok"
