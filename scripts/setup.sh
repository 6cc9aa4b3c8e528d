#!/usr/bin/env bash
# Installs what Dashboard Telva needs on Debian 12 and generates the run-time assets into res/.
# Idempotent: a second run installs nothing, regenerates nothing and takes seconds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

FONTSOURCE_VERSION=5.2.8
MDI_VERSION=7.4.47
ICONS=(home chart-bar cog-box plus-circle-outline arrow-left pencil pencil-outline file-pdf-box
       qrcode refresh printer email file-download)

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  libcurl4-openssl-dev ca-certificates nlohmann-json3-dev
  libqpdf-dev qpdf libqrencode-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zbar-tools libzbar-dev poppler-utils
  python3 python3-fonttools
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm assets, pinned, kept outside the tree's committed files.
cache="$root/.cache/assets"
stamp="$cache/versions"
want="fontsource=$FONTSOURCE_VERSION mdi=$MDI_VERSION"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: fetching @fontsource/expletus-sans@$FONTSOURCE_VERSION and @mdi/svg@$MDI_VERSION"
  rm -rf "$cache"
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-save --no-audit --no-fund --loglevel=error \
    "@fontsource/expletus-sans@$FONTSOURCE_VERSION" "@mdi/svg@$MDI_VERSION" >/dev/null
  echo "$want" > "$stamp"
fi

fonts="$root/res/fonts/Expletus_Sans"
if [ ! -f "$fonts/ExpletusSans-BoldItalic.ttf" ] || [ "$stamp" -nt "$fonts/ExpletusSans-BoldItalic.ttf" ]; then
  echo "setup: building the Expletus Sans TrueType faces"
  /usr/bin/python3 "$root/tools/assets/make_fonts.py" \
    "$cache/node_modules/@fontsource/expletus-sans/files" "$fonts" "$cache/fontwork"
fi

icons="$root/res/icons"
mkdir -p "$icons"
for name in "${ICONS[@]}"; do
  src="$cache/node_modules/@mdi/svg/svg/$name.svg"
  if ! cmp -s "$src" "$icons/$name.svg"; then
    cp "$src" "$icons/$name.svg"
  fi
done

echo "setup: ready"
