#!/usr/bin/env bash
# Installs the Debian packages a task here needs, in groups (below), only
# those that are missing. Run as root (CI does) or with sudo available.
#   scripts/install-deps.sh [--build-only | --tests --package --fuzz] [--windows] [--bench]
# The build group always. Without --build-only, --tests, --package or --fuzz
# the tests, package and fuzz groups too: all that the native runs of .ci/run need.
#   --build-only               nothing more: enough to build the programs
#                              (configure with -DTALVEN_BUILD_TESTS=OFF then)
#   --tests, --package, --fuzz only the groups named
#   --windows, --bench         these groups as well
set -euo pipefail

# build: the compiler and build tools, and the libraries the programs use.
build=(cmake g++ make
       libregina3-dev regina-rexx  # vornik embeds Regina; the runtime holds its messages
)
# tests: Google Test and Mock for the tests, Google Benchmark for the benchmarks, man for the page check;
# the tools the end-to-end tests build their worlds with: loop images of btrfs and ext4 (mkfs,
# chattr), mount, losetup, fallocate, prlimit, unshare, strace to see what was written, and
# setfacl and setfattr, since lists keep their ACLs and extended attributes; git and the
# pre-commit framework, which run talven's hooks; the EditorConfig reference library, which
# the tests hold talven's own .editorconfig resolver to (talven itself does not link it);
# FUSE 3, for the disk that logs every write and flush under the crash-state replay.
tests=(googletest libgtest-dev libgmock-dev libbenchmark-dev man-db libeditorconfig-dev
       btrfs-progs e2fsprogs mount util-linux strace acl attr fuse3 libfuse3-dev pkg-config
       gzip git pre-commit)  # real gzip streams; the README's recipes and hooks under the real framework
# package: CPack's Debian package needs dpkg-shlibdeps, and its test has lintian check it.
package=(dpkg-dev lintian)
# fuzz: fuzz/run.sh builds the libFuzzer targets with clang 14 and its libFuzzer runtime; the
# resolver's target asks the EditorConfig reference library too.
fuzz=(clang-14 libclang-rt-14-dev libeditorconfig-dev)
# windows: the MinGW-w64 cross compiler, Wine to run the tests, groff for the ZIP's text manual pages.
windows=(g++-mingw-w64-x86-64 wine64 groff-base)
# bench: bench/compare_peers.sh times talven against these peers; bench/peak_memory.sh uses GNU time;
# bench/tree_rerun.sh counts calls with strace; bench/editorconfig_run.sh times the EditorConfig
# reference command beside talven +e on hostile .editorconfig files.
bench=(hyperfine dos2unix coreutils time strace editorconfig)

packages=("${build[@]}")
native=''  # the native groups asked for; none named means all of them
for group in "$@"; do
  case "$group" in
    --build-only) native+=' build' ;;
    --tests) native+=' tests'; packages+=("${tests[@]}") ;;
    --package) native+=' package'; packages+=("${package[@]}") ;;
    --fuzz) native+=' fuzz'; packages+=("${fuzz[@]}") ;;
    --windows) packages+=("${windows[@]}") ;;
    --bench) packages+=("${bench[@]}") ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
[ -n "$native" ] || packages+=("${tests[@]}" "${package[@]}" "${fuzz[@]}")

missing=()
for name in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
