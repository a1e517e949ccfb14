#!/usr/bin/env bash
# Starts the Firebird server when nothing listens on its port, and makes
# sure the test user exists and may create databases. It never stops a
# server: a missing test user is made through the running server, as
# SYSDBA (scripts/fb-sysdba.sh: the password is read from the Debian
# package's SYSDBA password file, readable by root), so the server's other
# clients keep their connections and transactions. Without that password it
# fails, saying so, and changes nothing. The user's name and password come
# from scripts/env.sh (DBX_TEST_USER, DBX_TEST_PASSWORD); a user that exists
# with another password is given this one. DBX_TEST_DBDIR is made when
# missing.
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
  scratch_sql probe "USER '$(sql_quote "$DBX_TEST_USER")' PASSWORD '$(sql_quote "$DBX_TEST_PASSWORD")'" \
    </dev/null 2>/dev/null
}

install -d -m 1777 "$DBX_TEST_DBDIR"
start_server
if ! user_ready; then
  echo "fb-server: making test user $DBX_TEST_USER, or giving it its password, through the running server, as SYSDBA"
  if ! sysdba_make_user "$DBX_TEST_USER" "$DBX_TEST_PASSWORD"; then
    echo "fb-server: could not make test user $DBX_TEST_USER" >&2
    exit 1
  fi
  user_ready || { echo "fb-server: test user $DBX_TEST_USER cannot log in" >&2; exit 1; }
fi
echo "fb-server: Firebird listening on $DBX_TEST_HOST:$DBX_TEST_PORT, test user $DBX_TEST_USER ready"
