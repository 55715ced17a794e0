#!/usr/bin/env bash
# The desktop thumbnailer entry that the RAW thumbnail registration writes,
# read by a real consumer: its MIME types against shared-mime-info's globs2,
# then tumblerd (on a private session bus) running the entry's command for a
# CR3 file in a data root whose path holds a space, "%" and a double quote.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
TOOL="$ZS_BIN/zs-tool"
TUMBLERD=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd
GLOBS=/usr/share/mime/globs2
for need in "$TUMBLERD" "$GLOBS" "$(command -v dbus-run-session)" "$(command -v gdbus)"; do
  [[ -x "$need" || -f "$need" ]] || { echo "FAIL: missing $need (packages tumbler, shared-mime-info, dbus)" >&2; exit 1; }
done
export QUILLMAR_GALLERY_WORK_ROOT="$T/data root %d \"q\""
mkdir -p "$T/bin"
cp "$ZS_BIN/zelnor-select" "$T/bin/"
head -c 4096 /dev/urandom >"$T/bin/libzs_thumbnails.so"
# A stand-in thumbnailer: its arguments, one a line, and an 8x8 PNG at the output path.
cat >"$T/bin/zs-thumbnailer" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$ZS_ARGV_LOG"
base64 -d >"${@: -1}" <<<'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAIAQMAAAD+wSzIAAAAA1BMVEX/AAAZ4gk3AAAAC0lEQVQI12NgQAUAABAAAaHFIcEAAAAASUVORK5CYII='
EOF
chmod +x "$T/bin/zs-thumbnailer"
ENTRY="$XDG_DATA_HOME/thumbnailers/zelnor-select-raw.thumbnailer"
EXTS=(.raf .nef .nrw .cr2 .cr3 .crw .arw .srf .sr2 .dng .orf .ori .rw2 .raw .pef .ptx .rwl .srw .3fr .fff .iiq .kdc
  .dcr .mos .mrw .erf .x3f .mef .mdc)

"$TOOL" reg set 'Software\Classes\.nef\ShellEx\{E357FCCD-A995-4576-B01F-234630154E96}' "" "{OTHER}" >/dev/null
env -u DISPLAY "$T/bin/zelnor-select" --install-raw-thumbnails || fail "install"
copy="$("$TOOL" reg get 'Software\Classes\CLSID\{39734BD4-5283-4575-91CA-0D5CEF2B9E57}\InprocServer32' | jq -r .)"
[[ "$copy" == "$QUILLMAR_GALLERY_WORK_ROOT/Explorer/zs_thumbnails-"*.so && -f "$copy" ]] || fail "registered copy '$copy'"
[[ -f "$ENTRY" ]] || { fail "no entry"; exit 1; }

# The known types of the extensions we handle, in loop order, each the type globs2 gives the extension.
want=()
for e in "${EXTS[@]}"; do
  [[ $e == .nef ]] && continue
  type="$(awk -F: -v g="*$e" '$3 == g { print $2; exit }' "$GLOBS")"
  [[ -n "$type" ]] && want+=("$type")
done
[[ ${#want[@]} == 17 ]] || fail "globs2 knows ${#want[@]} of the other extensions, not 17"
got="$(sed -n 's/^MimeType=//p' "$ENTRY")"
[[ "$got" == "$(printf '%s;' "${want[@]}")" ]] || fail "MimeType=$got"
[[ "$(sed -n 's/^TryExec=//p' "$ENTRY")" == "$T/bin/zs-thumbnailer" ]] || fail "TryExec"

# tumblerd runs the entry for a CR3 file and stores the thumbnail under the URI's MD5.
mkdir -p "$T/photos dir"
printf 'not a real camera file' >"$T/photos dir/IMG 1.CR3"
uri="file://$(jq -rn --arg p "$T/photos dir/IMG 1.CR3" '$p | @uri' | sed 's|%2F|/|g')"
export ZS_ARGV_LOG="$T/argv"
dbus-run-session -- bash -c '
  "$1" & pid=$!
  for _ in $(seq 600); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.thumbnails.Thumbnailer1 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
    --method org.freedesktop.thumbnails.Thumbnailer1.Queue "[\"$2\"]" "[\"image/x-canon-cr3\"]" normal default 0 >/dev/null
  for _ in $(seq 1200); do [[ -f "$3" ]] && break; sleep 0.1; done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true
' _ "$TUMBLERD" "$uri" "$XDG_CACHE_HOME/thumbnails/normal/$(printf '%s' "$uri" | md5sum | cut -d' ' -f1).png" 2>"$T/tumbler.err"
thumb="$XDG_CACHE_HOME/thumbnails/normal/$(printf '%s' "$uri" | md5sum | cut -d' ' -f1).png"
[[ -f "$thumb" ]] || fail "no thumbnail stored for $uri ($(tail -3 "$T/tumbler.err"))"
mapfile -t argv <"$T/argv" 2>/dev/null || argv=()
[[ ${#argv[@]} == 6 && "${argv[0]}" == --provider && "${argv[1]}" == "$copy" && "${argv[2]}" == -s && "${argv[3]}" == 128 &&
  "${argv[4]}" == "$T/photos dir/IMG 1.CR3" && -n "${argv[5]}" ]] || fail "thumbnailer arguments: $(printf '[%s] ' "${argv[@]}")"

env -u DISPLAY "$T/bin/zelnor-select" --uninstall-raw-thumbnails || fail "uninstall"
[[ -e "$ENTRY" ]] && fail "entry left after uninstall"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "registry thumbnailer: ok"
