#!/usr/bin/env bash
# Installs from Debian packages everything that building and running Hydmo needs.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

packages=(g++ cmake make pkg-config mpich libmpich-dev libnetcdf-dev libnetcdf-c++4-dev
          libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils
          gdal-bin)  # gdalinfo shows the example's output grids
# Only for the tests that read our files with independent tools.
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(netcdf-bin imagemagick clang-format git)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# MPICH, never another MPI: make sure the alternatives point to it.
if command -v update-alternatives >/dev/null; then
  for alt in mpi mpirun; do
    target=$(update-alternatives --list "$alt" 2>/dev/null | grep -m1 mpich || true)
    if [[ -n "$target" ]]; then
      ${SUDO:-} update-alternatives --set "$alt" "$target" >/dev/null 2>&1 || true
    fi
  done
fi
