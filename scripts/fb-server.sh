#!/usr/bin/env bash
# Starts the Firebird server when it is not running and makes sure the test
# user exists and may create databases. The user's name and password come
# from scripts/env.sh (DBX_TEST_USER, DBX_TEST_PASSWORD).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"

secdb=/var/lib/firebird/3.0/system/security3.fdb
fbguard=/usr/sbin/fbguard

listening() { (exec 3<>"/dev/tcp/$DBX_TEST_HOST/$DBX_TEST_PORT") 2>/dev/null; }

start_server() {
  listening && return 0
  install -d -o firebird -g firebird /run/firebird3.0
  su -s /bin/sh firebird -c "$fbguard -daemon -forever"
  for _ in $(seq 1 100); do
    listening && return 0
    sleep 0.1
  done
  echo "fb-server: the Firebird server did not start listening on $DBX_TEST_HOST:$DBX_TEST_PORT" >&2
  return 1
}

stop_server() {
  pkill -x fbguard 2>/dev/null || true
  pkill -f '^/usr/sbin/firebird' 2>/dev/null || true
  for _ in $(seq 1 100); do
    listening || return 0
    sleep 0.1
  done
}

sql_quote() { printf "%s" "${1//\'/\'\'}"; }

# True when the test user can log in over TCP and create a database.
user_ready() {
  local probe="$DBX_TEST_DBDIR/probe-$$.fdb"
  printf "CREATE DATABASE '%s:%s' USER '%s' PASSWORD '%s';\nDROP DATABASE;\n" \
    "$DBX_TEST_HOST" "$probe" "$(sql_quote "$DBX_TEST_USER")" "$(sql_quote "$DBX_TEST_PASSWORD")" |
    isql-fb -q -b >/dev/null 2>&1
}

# The security database is opened exclusively by the running server, so the
# user is made with the server stopped, through an embedded attachment.
make_user() {
  stop_server
  local user
  user=$(printf '%s' "$DBX_TEST_USER" | tr '[:lower:]' '[:upper:]')
  printf "CREATE OR ALTER USER \"%s\" PASSWORD '%s' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER \"%s\";\nCOMMIT;\n" \
    "${user//\"/\"\"}" "$(sql_quote "$DBX_TEST_PASSWORD")" "${user//\"/\"\"}" |
    isql-fb -q -b -user SYSDBA "$secdb" >/dev/null
}

install -d -m 1777 "$DBX_TEST_DBDIR"
start_server
if ! user_ready; then
  echo "fb-server: creating test user $DBX_TEST_USER"
  make_user
  start_server
  user_ready || { echo "fb-server: test user $DBX_TEST_USER cannot log in" >&2; exit 1; }
fi
echo "fb-server: Firebird listening on $DBX_TEST_HOST:$DBX_TEST_PORT, test user $DBX_TEST_USER ready"
