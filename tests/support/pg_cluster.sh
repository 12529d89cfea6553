#!/usr/bin/env bash
# The test run's own PostgreSQL server.
#
#   pg_cluster.sh start STATE   makes a cluster in a new temporary folder and
#                               starts it; writes the libpq connection string to STATE
#   pg_cluster.sh stop STATE    stops that server and removes its folder and STATE
#   pg_cluster.sh halt STATE    stops the server, keeping its folder (a test's outage)
#   pg_cluster.sh resume STATE  starts a halted server again
#
# The server listens only on a Unix socket in its own folder, with trust
# authentication, so test runs of several checkouts never meet. PostgreSQL
# refuses to run as root: as root the server runs as the postgres account (or
# nobody when there is none).
set -euo pipefail

action="${1:-}"
state="${2:-}"
if [[ -z "$action" || -z "$state" ]]; then
    echo "usage: $0 start|stop|halt|resume STATE" >&2
    exit 2
fi

bindir=""
if command -v pg_config >/dev/null 2>&1 && [[ -x "$(pg_config --bindir)/initdb" ]]; then
    bindir="$(pg_config --bindir)"
else
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [[ -x "$d/initdb" ]]; then bindir="$d"; break; fi
    done
    if [[ -z "$bindir" ]] && command -v initdb >/dev/null 2>&1; then
        bindir="$(dirname "$(command -v initdb)")"
    fi
fi
if [[ -z "$bindir" ]]; then
    echo "pg_cluster: no initdb found (install postgresql)" >&2
    exit 1
fi

as_server_user=()
server_user="$(id -un)"
if [[ $(id -u) -eq 0 ]]; then
    if getent passwd postgres >/dev/null; then server_user=postgres; else server_user=nobody; fi
    as_server_user=(setpriv --reuid="$server_user" --regid="$(id -g "$server_user")" --init-groups --)
fi

run_as_server() {
    # The server's own commands start from its folder: the account may not
    # enter the caller's working directory.
    (cd "$folder" && HOME="$folder" "${as_server_user[@]}" "$@")
}

folder_of_state() {
    sed -n 's/^# folder=//p' "$state"
}

pg_ctl_start() {
    run_as_server "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start >/dev/null \
        || { cat "$folder/server.log" >&2 2>/dev/null; exit 1; }
}

case "$action" in
start)
    # A server left behind by an interrupted run is stopped first.
    if [[ -f "$state" ]]; then "$0" stop "$state" || true; fi
    # The server's account must be able to enter the folder, and a socket's
    # path has at most 107 bytes: otherwise the folder goes into /tmp.
    base="${TMPDIR:-/tmp}"
    if (( ${#base} > 60 )) || ! "${as_server_user[@]}" test -x "$base"; then base=/tmp; fi
    folder="$(mktemp -d "$base/morvanta-pg.XXXXXX")"
    chmod 0755 "$folder"
    if [[ ${#as_server_user[@]} -gt 0 ]]; then chown "$server_user" "$folder"; fi
    run_as_server "$bindir/initdb" -D "$folder/data" -U postgres --auth=trust \
        --encoding=UTF8 --locale=C >"$folder/initdb.log" 2>&1 \
        || { cat "$folder/initdb.log" >&2; rm -rf "$folder"; exit 1; }
    cat >>"$folder/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$folder'
port = 5432
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 60
EOF
    pg_ctl_start
    mkdir -p "$(dirname "$state")"
    {
        echo "# folder=$folder"
        echo "host=$folder port=5432 user=postgres dbname=postgres"
    } >"$state"
    ;;
stop)
    [[ -f "$state" ]] || exit 0
    folder="$(folder_of_state)"
    if [[ -n "$folder" && -d "$folder/data" ]]; then
        run_as_server "$bindir/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    [[ -n "$folder" ]] && rm -rf "$folder"
    rm -f "$state"
    ;;
halt)
    folder="$(folder_of_state)"
    run_as_server "$bindir/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null
    ;;
resume)
    folder="$(folder_of_state)"
    pg_ctl_start
    ;;
*)
    echo "usage: $0 start|stop|halt|resume STATE" >&2
    exit 2
    ;;
esac
