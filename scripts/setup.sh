#!/usr/bin/env bash
# Set-up on Debian 12: installs what is missing, builds, creates the empty
# register beside the program, then starts the program ("run", which builds
# the program and the reader simulator only) or builds everything and runs
# every test ("test").
set -euo pipefail

mode="${1:-run}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
program="$build/program"

packages=(g++ cmake make ccache pkg-config qt6-base-dev qt6-serialport-dev qt6-translations-l10n
          libsqlite3-dev sqlite3 libpq-dev postgresql libxlsxwriter-dev fonts-noto-cjk xvfb xauth)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# "run" builds only what it starts: the program and the reader simulator.
targets=()
if [[ $mode == run ]]; then targets=(--target morvanta morvanta-reader-sim); fi
cmake --build "$build" -j"$(nproc)" "${targets[@]}"

# The program opens the register but never creates it; make the empty one once.
if [[ ! -e "$program/kavrolin.db" ]]; then
    sqlite3 "$program/kavrolin.db" < "$root/registry/schema.sql"
fi

case "$mode" in
    run)
        cd "$program"
        exec ./morvanta
        ;;
    test)
        cd "$build"
        ctest --output-on-failure --timeout 180
        ;;
    *)
        echo "usage: $0 [run|test]" >&2
        exit 2
        ;;
esac
