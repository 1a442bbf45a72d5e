#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only
# those that are missing. Run as root (CI does) or with sudo available.
#   --windows   also the MinGW-w64 cross compiler and Wine, for the Windows build
#   --bench     also the peer tools the comparison script times
set -euo pipefail

packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev
          libregina3-dev regina-rexx man-db
          dpkg-dev lintian              # the Debian package and its check
          acl attr                      # setfacl, setfattr: vornik's lists keep ACLs and attributes
          clang-14 libclang-rt-14-dev)  # the fuzz targets: clang and its libFuzzer
for group in "$@"; do
  case "$group" in
    --windows) packages+=(g++-mingw-w64-x86-64 wine64) ;;
    # bench/compare_peers.sh times talven against these peer tools;
    # bench/peak_memory.sh reads peak memory from GNU time.
    --bench) packages+=(hyperfine dos2unix coreutils time) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
