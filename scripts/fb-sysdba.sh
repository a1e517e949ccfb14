# shellcheck shell=bash
# SQL run on the Firebird server as SYSDBA, and in throwaway databases, for
# scripts that source this file (scripts/fb-server.sh, and the test of it).
# Needs scripts/env.sh.
#
# The password is the one the Debian package keeps in its SYSDBA password
# file, DBX_SYSDBA_PASSWORD_FILE (default /etc/firebird/3.0/SYSDBA.password,
# readable by root only). The file is a shell fragment (ISC_PASSWORD="..."),
# read here as text and never run; the password goes to isql-fb's
# environment only (ISC_PASSWORD), never to a command line, to the caller's
# environment or to the output.

sysdba_password_file=${DBX_SYSDBA_PASSWORD_FILE:-/etc/firebird/3.0/SYSDBA.password}

# Prints the SYSDBA password. Fails, saying why, when the file cannot be
# read, holds no password, or holds one whose value only a shell could
# tell (quotes within, $, `, \, ~ or blanks outside quotes).
sysdba_password() {
  local -
  set +x # no trace shows the password
  local file=$sysdba_password_file line value
  if [[ ! -r $file ]]; then
    echo "fb-sysdba: cannot read the SYSDBA password file $file (the Debian package" \
      "keeps it readable by root only): run as root" >&2
    return 1
  fi
  line=$(grep -E '^[[:space:]]*ISC_PASSWORD=' "$file" | tail -n 1) || true
  value=${line#*ISC_PASSWORD=}
  local double='^"([^"$`\\]*)"[[:space:]]*$' single="^'([^']*)'[[:space:]]*\$"
  local bare='^([^[:space:]\\"$`'"'"';&|<>()~]*)[[:space:]]*$'
  if [[ $value =~ $double || $value =~ $single || $value =~ $bare ]]; then
    value=${BASH_REMATCH[1]}
  else
    echo "fb-sysdba: the ISC_PASSWORD line of $file is shell code this script does not run" >&2
    return 1
  fi
  if [[ -z $value ]]; then
    echo "fb-sysdba: $file holds no SYSDBA password (the package sets one when its" \
      "server first starts: dpkg-reconfigure firebird3.0-server)" >&2
    return 1
  fi
  printf '%s' "$value"
}

# Text in SQL quotes: each ' doubled.
sql_quote() { printf "%s" "${1//\'/\'\'}"; }

# A user name as the server keeps an unquoted one (upper case), in SQL's
# double quotes.
sql_user() {
  local user
  user=$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')
  printf '"%s"' "${user//\"/\"\"}"
}

# The path of file NAME in DBX_TEST_DBDIR, the name after the build's tag
# where CTest gives one (DBX_TEST_BUILD): the end of a test run tells what
# its tests left there by that tag.
dbdir_file() { printf '%s' "$DBX_TEST_DBDIR/${DBX_TEST_BUILD:+$DBX_TEST_BUILD-}$1"; }

# Runs the SQL statements on standard input through isql-fb in a throwaway
# database of their own in DBX_TEST_DBDIR (a file named PREFIX-...), on the
# server at DBX_TEST_HOST/DBX_TEST_PORT, created with the login clause LOGIN
# (empty: isql-fb's environment gives the login), committed and dropped at
# the end. Every statement runs, so the drop runs whatever failed before
# it. When the file is still there afterwards (the input stopped isql-fb
# before the drop: a QUIT, a quote left open that swallowed the rest), the
# statements did not all run: the file is dropped through a connection of
# its own and the call fails. isql-fb's messages go to standard error; any
# failure fails the call.
scratch_sql() {
  local prefix=$1 login=${2:+ $2} file db status=0
  file=$(dbdir_file "$prefix-$$-$RANDOM.fdb")
  while [[ -e $file ]]; do file=$(dbdir_file "$prefix-$$-$RANDOM.fdb"); done
  db="$DBX_TEST_HOST/$DBX_TEST_PORT:$file"
  {
    printf "CREATE DATABASE '%s'%s;\n" "$(sql_quote "$db")" "$login"
    cat
    printf 'COMMIT;\nDROP DATABASE;\n'
  } | isql-fb -q >/dev/null || status=1
  if [[ -e $file ]]; then
    echo "fb-sysdba: the statements stopped before their database $file was dropped" >&2
    printf "CONNECT '%s'%s;\nDROP DATABASE;\n" "$(sql_quote "$db")" "$login" | isql-fb -q >/dev/null || true
    [[ ! -e $file ]] || echo "fb-sysdba: $file stays: it could not be dropped" >&2
    status=1
  fi
  return "$status"
}

# Runs the SQL statements on standard input as SYSDBA, through the server on
# DBX_TEST_HOST/DBX_TEST_PORT, and commits them. User statements need an
# attachment, and the security database takes none over TCP: they run in a
# throwaway database (scratch_sql). Fails when a statement fails.
sysdba_sql() {
  local -
  set +x # no trace shows the password
  local password
  password=$(sysdba_password) || return 1
  ISC_USER=SYSDBA ISC_PASSWORD=$password scratch_sql sysdba ""
}

# Makes the user USER (Srp) with the password PASSWORD, or gives that
# password to the user when it exists, and lets it create databases, as
# SYSDBA. Fails when a statement fails.
sysdba_make_user() {
  local user
  user=$(sql_user "$1")
  printf "CREATE OR ALTER USER %s PASSWORD '%s' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER %s;\n" \
    "$user" "$(sql_quote "$2")" "$user" | sysdba_sql
}
