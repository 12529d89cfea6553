#!/usr/bin/env bash
# Installs the build into a scratch root with the operators' shared folder as
# the package makes it (group-owned, setgid, 2770), and starts the installed
# program as three users of this machine: two members of the folder's group,
# who get one campus code and one register, and one outsider, who is told the
# folder and the group and keeps nothing of their own unless --data-dir says so.
# Making users needs root (CI runs as root); elsewhere the test is skipped.
set -euo pipefail

cmake_command=$1
build=$2

if [[ $(id -u) != 0 ]]; then
    echo "not root: no users can be made here"
    exit 77
fi
for tool in useradd userdel groupadd groupdel setpriv sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done

# Names of this run only, so that parallel runs never meet.
tag="mvt$$"
group="${tag}g"
op1="${tag}a"
op2="${tag}b"
outsider="${tag}c"

root=$(mktemp -d)
pids=()
made_users=()
made_group=
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    for u in "${made_users[@]}"; do userdel "$u" || echo "could not remove the user $u" >&2; done
    if [[ -n $made_group ]]; then groupdel "$group" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The users must reach the install tree and their homes.
chmod 755 "$root"
"$cmake_command" --install "$build" --prefix "$root/usr" >/dev/null
bin="$root/usr/bin"
shared="$root/var/lib/morvanta"

groupadd "$group"
made_group=1
for u in "$op1" "$op2" "$outsider"; do
    extra=()
    if [[ $u != "$outsider" ]]; then extra=(--groups "$group"); fi
    useradd --no-create-home --home-dir "$root/home/$u" --no-user-group --gid nogroup \
            --shell /usr/sbin/nologin "${extra[@]}" "$u"
    made_users+=("$u")
    mkdir -p "$root/home/$u" "$root/run/$u"
    chown "$u:nogroup" "$root/home/$u" "$root/run/$u"
    chmod 700 "$root/run/$u"
done
install -d -m 2770 -o root -g "$group" "$shared"

# Runs a command as a user, with the groups of a fresh login and nothing of
# root's environment; each step execs the next, so the pid stays the program's.
as() {
    local user=$1
    shift
    exec setpriv --reuid="$user" --regid=nogroup --init-groups -- \
        env -i HOME="$root/home/$user" XDG_RUNTIME_DIR="$root/run/$user" PATH=/usr/bin:/bin \
        QT_QPA_PLATFORM=offscreen "$@"
}
run_as() { (as "$@"); }
# Starts the window as a user in the background; its pid is in $started.
start_window() {
    local user=$1 log=$2
    shift 2
    (cd "$root/home/$user" && as "$user" "$bin/morvanta" "$@") >"$log" 2>&1 &
    started=$!
    pids+=("$started")
}
stop_window() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
mode_of() { stat -c '%a %G' "$1"; }
code_line='^卡片密码=[0-9]{8}$'

# --- the first operator: the first start makes the settings and the register there
[[ $(run_as "$op1" "$bin/morvanta" --help | grep '^Data folder: ') == "Data folder: $shared/" ]] \
    || fail "--help does not name $shared/ for an operator"
start_window "$op1" "$root/op1.log"
for _ in $(seq 300); do
    if grep -qE "$code_line" "$shared/tk_config.ini" 2>/dev/null; then break; fi
    kill -0 "$started" 2>/dev/null || fail "the program ended during start-up: $(cat "$root/op1.log")"
    sleep 0.1
done
kill -0 "$started" 2>/dev/null || fail "the program did not keep its window open"
stop_window "$started"
grep -qE "$code_line" "$shared/tk_config.ini" || fail "no campus code in $shared/tk_config.ini"
for f in tk_config.ini kavrolin.db; do
    [[ $(mode_of "$shared/$f") == "660 $group" ]] || fail "$f is $(mode_of "$shared/$f"), not 660 $group"
done
settings=$(cat "$shared/tk_config.ini")

# --- the second operator: the same folder, the same campus code, the same register
[[ $(run_as "$op2" "$bin/morvanta" --help | grep '^Data folder: ') == "Data folder: $shared/" ]] \
    || fail "--help does not name $shared/ for the second operator"
start_window "$op2" "$root/op2.log"
sleep 3
kill -0 "$started" 2>/dev/null || fail "the second operator's program ended: $(cat "$root/op2.log")"
stop_window "$started"
[[ $(cat "$shared/tk_config.ini") == "$settings" ]] || fail "the second operator's start changed the settings"
# What one operator stores, the other lists.
run_as "$op2" sqlite3 "$shared/kavrolin.db" \
    "insert into kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc) values ('1号楼', '1单元', '东梯', '10000000', 1, '1,2,3')" \
    || fail "the second operator cannot write the register"
run_as "$op1" "$bin/morvanta" --export-register "$root/home/$op1/elevators.csv" >/dev/null \
    || fail "the first operator cannot export the register"
grep -q '1号楼,1单元,东梯' "$root/home/$op1/elevators.csv" \
    || fail "the first operator does not see the second one's elevator"
for u in "$op1" "$op2"; do
    [[ -z $(ls -A "$root/home/$u/.local/share" 2>/dev/null) ]] || fail "$u got a data folder of their own"
done

# --- the outsider: a box naming the folder and the group, and nothing made
start_window "$outsider" "$root/outsider.log"
for _ in $(seq 300); do
    if grep -q "morvanta: 数据文件夹 $shared 只供 morvanta 组" "$root/outsider.log"; then break; fi
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
done
grep -q "morvanta: 数据文件夹 $shared 只供 morvanta 组" "$root/outsider.log" \
    || fail "the outsider was not told the folder and the group: $(cat "$root/outsider.log")"
# The box waits for its answer.
kill -0 "$started" 2>/dev/null || fail "the outsider's program ended without waiting on its box"
stop_window "$started"
[[ ! -e $root/home/$outsider/.local ]] || fail "the outsider got a data folder of their own"
if run_as "$outsider" "$bin/morvanta" --export-register "$root/home/$outsider/x.csv" 2>"$root/outsider.err"; then
    fail "the outsider's export succeeded"
fi
grep -q "$shared" "$root/outsider.err" || fail "the outsider's export does not say why"

# --- the outsider with --data-dir: a private folder of their own
own="$root/home/$outsider/own"
start_window "$outsider" "$root/outsider-own.log" --data-dir "$own"
for _ in $(seq 300); do
    if grep -qE "$code_line" "$own/tk_config.ini" 2>/dev/null; then break; fi
    kill -0 "$started" 2>/dev/null || fail "the outsider's own start ended: $(cat "$root/outsider-own.log")"
    sleep 0.1
done
stop_window "$started"
[[ $(stat -c %a "$own") == 700 ]] || fail "$own is $(stat -c %a "$own"), not 700"
for f in tk_config.ini kavrolin.db; do
    [[ $(stat -c %a "$own/$f") == 600 ]] || fail "$own/$f is $(stat -c %a "$own/$f"), not 600"
done
[[ $(cat "$shared/tk_config.ini") == "$settings" ]] || fail "the outsider changed the shared settings"
echo "installed shared folder: two operators share $shared; the outsider is told"
