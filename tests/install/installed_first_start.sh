#!/usr/bin/env bash
# Installs the build into a scratch root without the operators' shared folder
# (as `cmake --install` leaves it), starts the installed program once with a
# fresh home, and checks that its data went to the user's own folder, closed
# to everyone else, and nothing beside the executable.
set -euo pipefail

cmake_command=$1
build=$2

root=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake_command" --install "$build" --prefix "$root/usr" >/dev/null
bin="$root/usr/bin"
mkdir -p "$root/home" "$root/cwd"
before=$(ls -A "$bin")

export HOME="$root/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
export QT_QPA_PLATFORM=offscreen
data="$HOME/.local/share/Morvanta"

# Read whole: grep -q would stop at the line and the program, still writing
# the rest, would die of a broken pipe.
help=$("$bin/morvanta" --help) || fail "--help failed"
grep -qxF "Data folder: $data/" <<<"$help" || fail "--help does not name $data/"

cd "$root/cwd"
"$bin/morvanta" &
pid=$!
# The settings are written during start-up; the window then runs until stopped.
for _ in $(seq 300); do
    if grep -qE '^卡片密码=[0-9]{8}$' "$data/tk_config.ini" 2>/dev/null; then break; fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended during start-up"
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "the program did not keep its window open"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

grep -qE '^卡片密码=[0-9]{8}$' "$data/tk_config.ini" || fail "no 8-digit 卡片密码 in $data/tk_config.ini"
grep -qx '存取扇区=0' "$data/tk_config.ini" || fail "no 存取扇区=0 in $data/tk_config.ini"
rows=$(sqlite3 "$data/kavrolin.db" 'select count(*) from kavrolin') || fail "no register in $data"
[[ $rows == 0 ]] || fail "the new register holds $rows rows"
# The campus code is there: nobody else reads it.
[[ $(stat -c %a "$data") == 700 ]] || fail "$data is $(stat -c %a "$data"), not 700"
for f in tk_config.ini kavrolin.db; do
    [[ $(stat -c %a "$data/$f") == 600 ]] || fail "$data/$f is $(stat -c %a "$data/$f"), not 600"
done
[[ $(ls -A "$bin") == "$before" ]] || fail "files appeared beside the executable: $(ls -A "$bin")"
[[ -z $(ls -A "$root/cwd") ]] || fail "files appeared in the working folder: $(ls -A "$root/cwd")"
echo "installed first start: data in $data"
