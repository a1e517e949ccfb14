# Settings shared by the scripts and the tests: where the test server is and
# which login the tests use. Every value can be overridden from outside.
export DBX_TEST_HOST="${DBX_TEST_HOST:-127.0.0.1}"
export DBX_TEST_PORT="${DBX_TEST_PORT:-3050}"
export DBX_TEST_USER="${DBX_TEST_USER:-dbxtest}"
export DBX_TEST_PASSWORD="${DBX_TEST_PASSWORD:-dbxtest}"
# Folder for database files the server creates for TCP tests.
export DBX_TEST_DBDIR="${DBX_TEST_DBDIR:-/tmp/dbx-test-db}"
# CTest gives its tests DBX_TEST_BUILD, the build's tag, which begins the
# names of the files they make there (tests/CMakeLists.txt); unset outside.
# The framework-side package reads its default "Password" connection
# property from here when it starts (nothing is compiled in); change or
# unset it to change that default.
export DBX_PACKAGE_DEFAULT_PASSWORD="${DBX_PACKAGE_DEFAULT_PASSWORD-bluefern}"
