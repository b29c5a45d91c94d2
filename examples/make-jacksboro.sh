#!/usr/bin/env bash
# Makes the input files of examples/jacksboro from data that packages ship: the elevation
# model of Debian's python-matplotlib-data and the daily weather of the npm package
# vega-datasets. Installs what it needs (Debian: python-matplotlib-data, python3-numpy,
# gdal-bin, and npm when there is none; the npm package into a temporary folder), and
# builds Hydmo for the spin-up that gives the example the state it starts from
# (scripts/build.sh, which needs what scripts/setup.sh installs). The committed files and
# the model run do not need any of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(python-matplotlib-data python3-numpy gdal-bin)
# An npm that came with another Node.js install serves as well.
command -v npm >/dev/null || packages+=(npm)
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

dem=/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz
[[ -f $dem ]] || { echo "not found: $dem" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --no-save --silent --no-audit --no-fund vega-datasets@3.3.1 >/dev/null)
weather=$work/node_modules/vega-datasets/data/weather.csv
[[ -f $weather ]] || { echo "not found: $weather" >&2; exit 1; }

# Debian's own Python, which has python3-numpy.
/usr/bin/python3 "$here/make-jacksboro.py" "$dem" "$weather" "$here/jacksboro"
# The lattice stations of the spline input and the two regions of the superposition.
/usr/bin/python3 "$here/make-jacksboro-mesh.py" "$here/jacksboro"
# The tracer variant of the control file and its groundwater's tracer start files.
/usr/bin/python3 "$here/make-jacksboro-tracers.py" "$here/jacksboro"
# The state the example starts from, from the model itself: a spin-up over the year before
# the example's period, with the executable of this repository (built here when missing),
# on the complete folder the steps above made.
bash "$here/../scripts/build.sh" hydmo
/usr/bin/python3 "$here/make-jacksboro.py" --spin-up "$here/jacksboro" "$here/../build/hydmo"
# The irrigation codes and the one-process irrigation variant of the control file, after
# the spin-up: the wells go where the start leaves the table above the last soil layer.
/usr/bin/python3 "$here/make-jacksboro-irrigation.py" "$here/jacksboro"
