#!/usr/bin/env bash
# The main command: installs what is missing, builds the driver and the
# host stand-in, creates a local demo database file and runs SQL on it with
# dbxsql through the driver, with no server (the client library opens the
# file itself): it creates a table (again, on every run), inserts three
# rows with bound values, selects them and prints them as a table.
# With arguments, dbxsql runs on the demo database with those arguments
# instead (for example --interactive for an SQL prompt, --csv, or
# --sql 'select ...').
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

dbxsql=("$root/build/dbxsql" --database "$demo" --user SYSDBA)
if [[ $# -gt 0 ]]; then
  exec "${dbxsql[@]}" "$@"
fi
exec "${dbxsql[@]}" <<'SQL'
recreate table demo_items (
  id integer not null primary key,
  name varchar(40),
  amount numeric(12, 2),
  added timestamp default current_timestamp);
bind 1 'first item' 10.50
insert into demo_items (id, name, amount) values (?, ?, ?);
bind 2 'second item' 2.25
insert into demo_items (id, name, amount) values (?, ?, ?);
bind 3 'third, amount unknown' NULL
insert into demo_items (id, name, amount) values (?, ?, ?);
select id, name, amount from demo_items order by id;
SQL
