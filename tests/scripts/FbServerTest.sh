#!/usr/bin/env bash
# scripts/fb-server.sh beside another client of the running server. Given a
# test user that does not exist, it makes the user through the server (the
# user logs in and creates a database), and the other client stays
# connected with its transaction open: the same transaction still sees its
# own uncommitted row. Given the user with another password, a password
# holding quotes, or a folder for databases that does not exist, it gives
# the user that password and makes the folder. Given a SYSDBA password file
# it cannot use (missing, empty, or shell code), it fails, saying so, and
# runs none of the file. The SYSDBA password shows on no command line and
# in no bash -x trace while the step runs, and a step that stops or fails
# leaves no throwaway database behind. The users are probes of this run's
# own, the one made dropped at the end (as SYSDBA, so the test runs as
# root); the shared test user is only the other client's login.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/env.sh"
. "$root/scripts/fb-sysdba.sh"

work=$(mktemp -d)
probe="dbxprobe_$$_$RANDOM"
probe_password="pw$RANDOM$RANDOM"
server="$DBX_TEST_HOST/$DBX_TEST_PORT"
client_db=$(dbdir_file "fb-server-test-$probe.fdb")
new_dbdir=$(dbdir_file "fb-server-test-$probe-dir")
client=""

fail() {
  echo "fb-server test: $*" >&2
  exit 1
}

# Ends the other client (rolling back and dropping its database), drops the
# probe user, removes the work folder and the folder made for databases. A
# probe user left behind fails the test.
cleanup() {
  local status=$?
  if [[ -n $client ]]; then
    printf 'ROLLBACK;\nDROP DATABASE;\n' >&3 2>/dev/null || true
    exec 3>&-
    wait "$client" || true
  fi
  if [[ -e $client_db ]]; then
    printf "CONNECT '%s' USER '%s' PASSWORD '%s';\nDROP DATABASE;\n" "$(sql_quote "$server:$client_db")" \
      "$(sql_quote "$DBX_TEST_USER")" "$(sql_quote "$DBX_TEST_PASSWORD")" | isql-fb -q >/dev/null 2>&1 || true
  fi
  if ((made)); then
    local user
    user=$(sql_user "$probe")
    if ! printf 'REVOKE CREATE DATABASE FROM USER %s;\nDROP USER %s USING PLUGIN Srp;\n' "$user" "$user" |
      sysdba_sql; then
      echo "fb-server test: could not drop the probe user $probe" >&2
      status=1
    fi
  fi
  rm -rf "$work" "$new_dbdir"
  exit "$status"
}
made=0
trap cleanup EXIT

# The other client: isql-fb reading statements from a pipe, attached over
# TCP as the shared test user to a database of its own.
mkfifo "$work/in"
isql-fb -q <"$work/in" >"$work/out" 2>&1 &
client=$!
exec 3>"$work/in"
send() { printf '%s\n' "$@" >&3; }

# Waits until the other client has printed a line matching the extended
# regular expression, or an error; prints that line.
await() {
  local line
  for _ in $(seq 1 600); do
    line=$(grep -E -m 1 "$1|Statement failed|Error" "$work/out") && break
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s\n' "${line:-}" | sed 's/ *$//'
}

send "CREATE DATABASE '$(sql_quote "$server:$client_db")' USER '$(sql_quote "$DBX_TEST_USER")'" \
  "PASSWORD '$(sql_quote "$DBX_TEST_PASSWORD")';" \
  "CREATE TABLE T (ID INTEGER);" "COMMIT;" "INSERT INTO T VALUES (7);" \
  "SELECT 'before ' || CURRENT_TRANSACTION || ' rows ' || COUNT(*) FROM T;"
before=$(await '^before ')
[[ $before =~ ^before\ [0-9]+\ rows\ 1$ ]] || fail "the other client did not start: $(cat "$work/out")"

# Answers the user name the server gives LOGIN (password PASSWORD) over
# TCP in a database the login creates; nothing when it cannot.
user_of() {
  local db
  db="$server:$(dbdir_file "fb-server-test-$probe-own.fdb")"
  printf "CREATE DATABASE '%s' USER '%s' PASSWORD '%s';\nSELECT 'user ' || CURRENT_USER FROM RDB\$DATABASE;\nDROP DATABASE;\n" \
    "$(sql_quote "$db")" "$(sql_quote "$1")" "$(sql_quote "$2")" |
    { isql-fb -q -b 2>/dev/null || true; } | sed -n 's/^user \([^ ]*\) *$/\1/p'
}
probe_user=$(printf '%s' "$probe" | tr '[:lower:]' '[:upper:]')

# SYSDBA password files fb-server.sh must refuse, and the words its
# refusal must hold. Each row's user is a name of its own (the server
# delays a name's repeated failed logins).
printf 'ISC_USER=sysdba\nISC_PASSWORD=\n' >"$work/empty"
# shellcheck disable=SC2016 # the code is the file's, never this script's
printf 'ISC_USER=sysdba\nISC_PASSWORD="$(touch %s/ran)"\n' "$work" >"$work/code"
refused() {
  local out status=0
  out=$(DBX_TEST_USER="${probe}_$1" DBX_TEST_PASSWORD=$probe_password DBX_SYSDBA_PASSWORD_FILE="$work/$1" \
    "$root/scripts/fb-server.sh" 2>&1) || status=$?
  ((status == 1)) || fail "password file $1: exit status $status, not 1: $out"
  grep -qF -- "$2" <<<"$out" || fail "password file $1: the refusal does not say \"$2\": $out"
}
refused missing "cannot read the SYSDBA password file $work/missing"
refused empty "$work/empty holds no SYSDBA password"
refused code "the ISC_PASSWORD line of $work/code is shell code this script does not run"
[[ ! -e $work/ran ]] || fail "fb-server.sh ran the code of the SYSDBA password file"

# The SYSDBA step with a made-up password file against a local port where
# nothing listens, traced with bash -x and run under strace, which logs the
# command line of every program the step starts: the password is on none
# of them, and not in the trace or the output. isql-fb is a stand-in on
# PATH that notes whether its environment holds the password, then runs the
# real one (which fails).
closed_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 100); do
    (exec 3<>"/dev/tcp/$DBX_TEST_HOST/$port") 2>/dev/null || {
      echo "$port"
      return 0
    }
  done
  return 1
}
port=$(closed_port) || fail "no closed local port found"
printf 'madeup-%s\n' "$RANDOM$RANDOM$RANDOM" >"$work/secret"
printf 'ISC_USER=sysdba\nISC_PASSWORD="%s"\n' "$(cat "$work/secret")" >"$work/madeup"
mkdir "$work/bin"
# shellcheck disable=SC2016 # the stand-in's code, expanded when it runs
printf '%s\n' '#!/usr/bin/env bash' \
  '[[ ${ISC_PASSWORD-} == "$(cat "$STANDIN_DIR/secret")" ]] && echo "$$" >>"$STANDIN_DIR/in-env"' \
  'exec "$STANDIN_REAL" "$@"' >"$work/bin/isql-fb"
chmod +x "$work/bin/isql-fb"
status=0
# shellcheck disable=SC2016 # the code of the traced shell
STANDIN_DIR=$work STANDIN_REAL=$(command -v isql-fb) PATH="$work/bin:$PATH" DBX_TEST_PORT=$port \
  DBX_SYSDBA_PASSWORD_FILE="$work/madeup" strace -f -qq -e trace=execve -e signal=none -s 100000 \
  -o "$work/programs" bash -x -c '. "$1/scripts/env.sh" && . "$1/scripts/fb-sysdba.sh" && sysdba_make_user "$2" "$3"' \
  _ "$root" "${probe}_secret" "$probe_password" >"$work/trace" 2>&1 || status=$?
((status == 1)) || fail "the SYSDBA step against closed port $port: exit status $status, not 1: $(cat "$work/trace")"
[[ -s $work/in-env ]] || fail "the SYSDBA step ran no isql-fb with the file's password in its environment"
grep -q '"-c", "\. ' "$work/programs" || fail "strace logged no command line of the step: $(cat "$work/programs")"
! grep -qF -f "$work/secret" "$work/programs" ||
  fail "the SYSDBA password was on a command line: $(grep -F -f "$work/secret" "$work/programs" | sed 's/madeup-[0-9]*/<password>/g')"
! grep -qF -f "$work/secret" "$work/trace" || fail "the SYSDBA step's bash -x trace or output shows the password"

made=1
out=$(DBX_TEST_USER=$probe DBX_TEST_PASSWORD=$probe_password "$root/scripts/fb-server.sh" 2>&1) ||
  fail "fb-server.sh failed: $out"
got=$(user_of "$probe" "$probe_password")
[[ $got == "$probe_user" ]] || fail "the probe user $probe cannot log in and create a database (got \"$got\")"

send "SELECT 'after ' || CURRENT_TRANSACTION || ' rows ' || COUNT(*) FROM T;"
after=$(await '^after ')
[[ $after == "after ${before#before }" ]] ||
  fail "the other client lost its connection or transaction: before \"$before\", then \"$after\""

# fb-server.sh given the probe user, which exists with the previous row's
# password, to have PASSWORD with databases in the folder DBDIR: the user
# then logs in with PASSWORD and creates a database in DBDIR.
given() {
  local out
  out=$(DBX_TEST_USER=$probe DBX_TEST_PASSWORD=$2 DBX_TEST_DBDIR=$3 "$root/scripts/fb-server.sh" 2>&1) ||
    fail "$1: fb-server.sh failed: $out"
  got=$(DBX_TEST_DBDIR=$3 user_of "$probe" "$2")
  [[ $got == "$probe_user" ]] || fail "$1: the probe user $probe cannot log in and create a database (got \"$got\")"
}
given "another password" "pw2-$RANDOM" "$DBX_TEST_DBDIR"
given "a password holding quotes" "it's ''$RANDOM'\"" "$DBX_TEST_DBDIR"
given "a folder for databases that does not exist" "pw3-$RANDOM" "$new_dbdir/db"

# SQL that stops or fails the SYSDBA step: the step fails and its
# throwaway database goes all the same.
stops() {
  local status=0 left
  printf '%s\n' "$2" | sysdba_sql 2>/dev/null || status=$?
  ((status == 1)) || fail "SYSDBA step with $1: exit status $status, not 1"
  left=$(compgen -G "$(dbdir_file "sysdba-$$-")*") && fail "SYSDBA step with $1: its database stays: $left"
  return 0
}
stops "a quote left open" "SELECT 'x FROM RDB\$DATABASE;"
stops "QUIT" "QUIT;"
stops "a failing statement" "SELECT 1 FROM NO_SUCH_TABLE;"

echo "fb-server test: user $probe made; the other client kept its transaction (${before#before })"
