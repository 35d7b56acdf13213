#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Run as root. Does nothing when everything is already installed; fails loudly when a
# package cannot be had.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev lld
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries
  liballegro5-dev liballegro-acodec5-dev liballegro-audio5-dev liballegro-dialog5-dev
  liballegro-image5-dev liballegro-ttf5-dev
  libssl-dev libpcre2-dev libcjson-dev liblz4-dev zlib1g-dev libfluidsynth-dev libfluidsynth3
  # display and audio for the tests that need them
  xvfb xauth x11-utils xdotool xclip libgl1-mesa-dri mesa-utils fonts-dejavu-core openbox
  # independent peers and reference tools used by the tests
  python3 python3-lz4 python3-pil python3-avro lz4 openssl gettext jq cmark-gfm libcmark-gfm-dev vorbis-tools libpng-tools xxd
  python3-numpy fonts-dejavu-extra fontconfig nodejs patch diffutils libeigen3-dev pcre2-utils
  zip unzip libtiff-tools libimage-exiftool-perl imagemagick webp icc-profiles-free
  python3-dnspython bind9-dnsutils
  tinyproxy microsocks python3-websockets
  # HTTP server peers and benchmark references
  curl wrk nginx-light nghttp2-client
  python3-scipy
  # HTTP/2 peers: nghttpd and its library (the HPACK benchmark's reference), python3-h2 and python3-hpack
  nghttp2-server libnghttp2-dev python3-h2 python3-hpack
  strace
  x11-apps netpbm python3-xlib fluidsynth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}) and not running as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "install-deps: package $p could not be installed" >&2
    exit 1
  fi
done
echo "install-deps: done"
