# Sourced by the zs-invoke checks: a private home (XDG folders, work root)
# under a temporary folder removed on exit, and the failure counter.
I="$ZS_BIN/zs-invoke"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_DATA_HOME="$T/xdg-data" XDG_CONFIG_HOME="$T/xdg-config" \
  XDG_CACHE_HOME="$T/xdg-cache" XDG_RUNTIME_DIR="$T/xdg-run" QUILLMAR_GALLERY_WORK_ROOT="$T/root"
unset ZELNOR_SELECT_GALLERY_ORIGIN QUILLMAR_GALLERY_ORIGIN ZS_TEST_SET ZS_FAULTS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
