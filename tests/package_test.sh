#!/usr/bin/env bash
# The Debian package as an administrator installs it: unpacked into a
# throwaway root, its helper is run from another folder, with no build
# folder or checkout in its reach. tests/package_test.sh DEB
set -uo pipefail
deb=$(realpath "$1")
root=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$root" "$scratch"' EXIT
dpkg -x "$deb" "$root"
cd "$scratch"
bin=$root/usr/bin/vanu-helper
passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}
holds() { grep -qF -- "$2" <<<"$1"; }

version=$(dpkg-deb -f "$deb" Version)
check "--version prints the name and version" test "$("$bin" --version)" = "vanu-helper $version"
help=$("$bin" --help)
check "--help names every argument and the model's setting" \
  bash -c 'for w in --vanu-pid --sim-desktop --mcp --speech --install-gnome-extension --version VANU_SPEECH_MODEL; do
             grep -qF -- "$w" <<<"$0" || exit 1; done' "$help"

# The line protocol, on whatever desktop there is (none: an empty one),
# its input held open until both replies came.
flite -voice slt -t "Blood pressure is one hundred forty over ninety." -o "$scratch/pressure.wav"
replies=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 90 python3 - "$bin" "$scratch/pressure.wav" <<'PY'
import json, subprocess, sys
helper = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
print(helper.stdout.readline().strip())
for request in ({"id": 1, "cmd": "ping"}, {"id": 2, "cmd": "transcribe", "path": sys.argv[2], "locale": "en-US"}):
    helper.stdin.write(json.dumps(request) + "\n")
    helper.stdin.flush()
    print(helper.stdout.readline().strip())
helper.stdin.close()
helper.wait()
PY
)
check "ready" holds "$(head -1 <<<"$replies")" '"event":"ready"'
check "ping answered" holds "$replies" '{"id":1,"ok":true'
check "a recording transcribed by the installed speech module" holds "$replies" \
  '"text":"Blood pressure is one hundred forty over ninety."'
spoken=$(timeout 60 "$bin" --speech "$scratch/pressure.wav" en-US)
check "speech mode" holds "$spoken" '"text":"Blood pressure is one hundred forty over ninety."'

# Nothing of the build is named inside: the module is found by the
# helper's own place.
check "the speech module in its private folder" test -n "$(find "$root/usr/lib" -path '*/vanu-helper/libvanu-speech.so')"
check "no build path in the helper" bash -c '! grep -qa -e "/build/" -e "/build-" "$0"' "$bin"
metadata=$root/usr/share/gnome-shell/extensions/vanu-helper@vanu.health/metadata.json
check "the extension answers the installed helper" holds "$(cat "$metadata")" '"vanu-helpers": ["/usr/bin/vanu-helper"]'
check "the extension's script" test -s "${metadata%/*}/extension.js"
check "the KDE entry names the installed helper" holds "$(cat "$root/usr/share/applications/vanu-helper.desktop")" \
  "Exec=/usr/bin/vanu-helper"
check "the manual page" test -s "$root/usr/share/man/man1/vanu-helper.1.gz"
check "the copyright" holds "$(cat "$root/usr/share/doc/vanu-helper/copyright")" "All rights reserved."

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
