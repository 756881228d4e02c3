#!/usr/bin/env bash
# The Debian package as a user gets it: packed by CPack from the build in
# BUILD_DIR, unpacked into a scratch root (nothing is installed on the
# system), its control fields, desktop entry, metainfo and icons checked, and
# the unpacked program run in a private window session, where it opens a
# vault and exports a note to PDF and DOCX.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
app_id=com.harrowfen.nimbra

fail() {
  echo "package test: $*" >&2
  exit 1
}

# The display, the driver and the data folders; `work` is removed at exit.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
source "$root/scripts/window_env.sh"

# ---- pack ----
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack" >"$work/cpack.log" 2>&1 ||
  { tail -n 40 "$work/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/pack/*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
# A relation field as one relation per line.
relations() { field "$1" | sed 's/, */\n/g'; }
[[ $(field Package) == nimbra ]] || fail "Package is '$(field Package)'"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(relations Depends)
grep -qx 'nodejs (>= 18)' <<<"$depends" || fail "Depends lacks nodejs: $(field Depends)"
# The PDF export's fonts.
for fonts in fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji; do
  grep -qx "$fonts" <<<"$depends" || fail "Depends lacks $fonts: $(field Depends)"
done
# What dpkg-shlibdeps found.
for lib in libwebkit2gtk-4.1-0 libsqlite3-0 libc6; do
  grep -qE "^$lib( |\$)" <<<"$depends" || fail "Depends lacks $lib: $(field Depends)"
done
recommends=$(relations Recommends)
expected=$'pandoc\nantiword\nevolution-data-server\ngnome-keyring | org.freedesktop.secrets'
[[ $recommends == "$expected" ]] || fail "Recommends is '$(field Recommends)'"

# ---- files at their places ----
unpacked=$work/root
dpkg-deb -x "$deb" "$unpacked"
usr=$unpacked/usr
for file in bin/nimbra share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$app_id.svg \
  lib/nimbra/typst-engine/compile.mjs lib/nimbra/typst-engine/package.json lib/nimbra/typst-engine/package-lock.json; do
  [[ -f $usr/$file ]] || fail "missing /usr/$file"
done
[[ -x $usr/bin/nimbra ]] || fail "/usr/bin/nimbra is not executable"
for size in 16 24 32 48 64 128 256 512; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -f $icon ]] || fail "missing the ${size} px icon"
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
desktop-file-validate "$usr/share/applications/$app_id.desktop" || fail "the installed desktop entry is invalid"
grep -qx "Icon=$app_id" "$usr/share/applications/$app_id.desktop" || fail "the desktop entry names another icon"
appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" || fail "the installed metainfo is invalid"
# The helper's packages are exactly those its lock file names for this
# machine, without development packages.
(cd "$usr/lib/nimbra/typst-engine" && npm ls --omit=dev --all --offline >"$work/npm-ls.log" 2>&1) ||
  { cat "$work/npm-ls.log" >&2; fail "the typesetting helper's packages do not match its lock file"; }
[[ -f $usr/lib/nimbra/typst-engine/node_modules/@myriaddreamin/typst-ts-node-compiler/package.json ]] ||
  fail "the typesetting engine's package is missing"

# ---- the unpacked program in a window ----
status=0
NIMBRA_BIN=$usr/bin/nimbra E2E_OUT=$work/shots \
  timeout 600 node --test "$root/packaging/tests/installed.e2e.mjs" || status=$?
if ((status != 0)); then
  tail -n 30 "$work/driver.log" >&2 || true
  for log in "$work"/data/com.harrowfen.Nimbra-Prod/logs/*; do
    [[ -f $log ]] && { echo "---- $log ----" >&2; tail -n 30 "$log" >&2; }
  done
  fail "the unpacked program did not export"
fi
echo "package test: $(basename "$deb") packs, unpacks, validates and exports"
