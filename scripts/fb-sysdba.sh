# shellcheck shell=bash
# SQL run on the Firebird server as SYSDBA, for scripts that source this
# file (scripts/fb-server.sh, and the test of it). Needs scripts/env.sh.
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

# Runs the SQL statements on standard input as SYSDBA, through the server on
# DBX_TEST_HOST/DBX_TEST_PORT, and commits them. User statements need an
# attachment, and the security database takes none over TCP: they run in a
# database of their own in DBX_TEST_DBDIR, dropped at the end. Every
# statement runs, so the drop runs whatever failed before it; isql-fb's
# messages go to standard error, and any failure fails the call.
sysdba_sql() {
  local -
  set +x # no trace shows the password
  local password db
  password=$(sysdba_password) || return 1
  db="$DBX_TEST_HOST/$DBX_TEST_PORT:$(dbdir_file "sysdba-$$-$RANDOM.fdb")"
  {
    printf "CREATE DATABASE '%s';\n" "$(sql_quote "$db")"
    cat
    printf 'COMMIT;\nDROP DATABASE;\n'
  } | ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q >/dev/null
}
