#!/usr/bin/env bash
# Starts the Firebird server when nothing listens on its port, and makes
# sure the test user exists and may create databases. It never stops a
# server: a missing test user is made through the running server, as
# SYSDBA (scripts/fb-sysdba.sh: the password is read from the Debian
# package's SYSDBA password file, readable by root), so the server's other
# clients keep their connections and transactions. Without that password it
# fails, saying so, and changes nothing. The user's name and password come
# from scripts/env.sh (DBX_TEST_USER, DBX_TEST_PASSWORD).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
. "$here/fb-sysdba.sh"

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

# True when the test user can log in over TCP and create a database.
user_ready() {
  local probe
  probe="$DBX_TEST_HOST/$DBX_TEST_PORT:$(dbdir_file "probe-$$.fdb")"
  printf "CREATE DATABASE '%s' USER '%s' PASSWORD '%s';\nDROP DATABASE;\n" \
    "$(sql_quote "$probe")" "$(sql_quote "$DBX_TEST_USER")" "$(sql_quote "$DBX_TEST_PASSWORD")" |
    isql-fb -q -b >/dev/null 2>&1
}

make_user() {
  local user
  user=$(sql_user "$DBX_TEST_USER")
  printf "CREATE OR ALTER USER %s PASSWORD '%s' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER %s;\n" \
    "$user" "$(sql_quote "$DBX_TEST_PASSWORD")" "$user" | sysdba_sql
}

install -d -m 1777 "$DBX_TEST_DBDIR"
start_server
if ! user_ready; then
  echo "fb-server: creating test user $DBX_TEST_USER through the running server, as SYSDBA"
  make_user || { echo "fb-server: could not create test user $DBX_TEST_USER" >&2; exit 1; }
  user_ready || { echo "fb-server: test user $DBX_TEST_USER cannot log in" >&2; exit 1; }
fi
echo "fb-server: Firebird listening on $DBX_TEST_HOST:$DBX_TEST_PORT, test user $DBX_TEST_USER ready"
