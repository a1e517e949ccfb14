#!/usr/bin/env bash
# The main command: installs what is missing, builds the driver and the
# host stand-in, creates a local demo database file and runs dbxsql on it
# through the driver, with no server (the client library opens the file
# itself): connect, begin a transaction, commit it, disconnect. Extra
# arguments go to dbxsql (for example --interactive, or --begin=4
# --rollback).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target dbexpyeb40 dbxsql

demo="$root/build/demo.fdb"
if [[ ! -f $demo ]]; then
  printf "CREATE DATABASE '%s' DEFAULT CHARACTER SET UTF8;\n" "$demo" | isql-fb -q -b -user SYSDBA
  echo "run: created demo database $demo"
fi

exec "$root/build/dbxsql" --database "$demo" --user SYSDBA --begin --commit "$@"
