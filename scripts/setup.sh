#!/usr/bin/env bash
# Installs what this machine lacks, then configures and builds Tarnwick.
#   scripts/setup.sh                 Release build in build/
#   TWK_BUILD_DIR=dir TWK_SANITIZE=1 scripts/setup.sh
#   TWK_BUILD_DIR=dir TWK_NO_SIMD=1 TWK_BUILD_TARGETS=twk_io_tests scripts/setup.sh
#                                    the plain fallbacks of the vector code, one target
#   TWK_PCH=1 scripts/setup.sh       the test programs with precompiled headers (CI; a build
#                                    through ccache gains nothing from them)
#   TWK_UNITY=1 scripts/setup.sh     the test programs' own sources as unity builds, 8 files a
#                                    unit, and with TWK_SANITIZE=1 the libraries and programs too
#                                    (CI; in a Release build they stay one file a unit)
#   TWK_TESTS_O0=1 scripts/setup.sh  the test programs' own sources at -O0 in an optimised build
#                                    (CI; the libraries and programs keep their -O3)
#   TWK_BENCH=OFF scripts/setup.sh   without the benchmark program
#   TWK_NO_SIMD_TESTS=OFF scripts/setup.sh   without the io tests on the plain vector fallbacks
# Runs as root (or with sudo) on a fresh Debian 12 image; a second run installs nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The project's one package list.
packages=(
  cmake
  ninja-build
  g++
  libgtest-dev
  libgmock-dev
  python3
  libsqlite3-dev
  libxml2-dev
  libxml2-utils
  assimp-utils
  pngcheck
  locales
  libvulkan-dev
  mesa-vulkan-drivers
  libshaderc-dev
  glslang-dev
  spirv-tools
  libpng-dev
  libjpeg62-turbo-dev
  libgif-dev
  libtiff-dev
  libbenchmark-dev
  libtinyobjloader-dev
  libtinygltf-dev
  rapidjson-dev
  nlohmann-json3-dev
  zip
  curl
  libssl-dev
  libcurl4-openssl-dev
  libsecret-1-dev
  gnome-keyring
  dbus
  libsecret-tools
  openssl
  ca-certificates
  xdg-utils
  unzip
  time
  strace
  pkg-config
  libimgui-dev
  libstb-dev
  libglfw3-dev
  libglm-dev
  libgl-dev
  libgl1-mesa-dri
  xvfb
  xauth
  clang-format
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests check that numbers ignore a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The CUDA backend is built when a CUDA toolkit is installed: nvcc from PATH,
# else the toolkit's usual install folder. Without one the build goes on without it.
if [ -z "${CUDACXX:-}" ]; then
  if command -v nvcc >/dev/null 2>&1; then
    export CUDACXX=$(command -v nvcc)
  elif [ -x /usr/local/cuda/bin/nvcc ]; then
    export CUDACXX=/usr/local/cuda/bin/nvcc
  fi
fi

build_dir=${TWK_BUILD_DIR:-$root/build}
build_type=${TWK_BUILD_TYPE:-Release}
sanitize=${TWK_SANITIZE:-0}
werror=${TWK_WERROR:-ON}
sanitize_flag=OFF
[ "$sanitize" = "1" ] && sanitize_flag=ON
no_simd_flag=OFF
[ "${TWK_NO_SIMD:-0}" = "1" ] && no_simd_flag=ON
pch_flag=OFF
[ "${TWK_PCH:-0}" = "1" ] && pch_flag=ON
unity_flag=OFF
[ "${TWK_UNITY:-0}" = "1" ] && unity_flag=ON
tests_o0_flag=OFF
[ "${TWK_TESTS_O0:-0}" = "1" ] && tests_o0_flag=ON
targets=()
for t in ${TWK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DTWK_SANITIZE="$sanitize_flag" \
  -DTWK_WERROR="$werror" \
  -DTWK_BENCH="${TWK_BENCH:-ON}" \
  -DTWK_NO_SIMD_TESTS="${TWK_NO_SIMD_TESTS:-ON}" \
  -DTWK_NO_SIMD="$no_simd_flag" \
  -DTWK_PCH="$pch_flag" \
  -DTWK_UNITY="$unity_flag" \
  -DTWK_TESTS_O0="$tests_o0_flag"
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"

# The Khronos glTF validator, an optional check of the written glTF files (one package of plain
# JavaScript), beside the build where node and npm are installed; the tests skip it otherwise.
gltf_validator_version=2.0.0-dev.3.10
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 &&
   ! grep -qs "\"version\": \"$gltf_validator_version\"" "$build_dir/gltf-validator/node_modules/gltf-validator/package.json"; then
  echo "Installing gltf-validator $gltf_validator_version"
  npm install --prefix "$build_dir/gltf-validator" --no-audit --no-fund --no-save --loglevel=error \
    "gltf-validator@$gltf_validator_version" ||
    echo "warning: gltf-validator not installed; the tests skip its checks" >&2
fi
