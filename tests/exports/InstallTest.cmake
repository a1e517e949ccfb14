# cmake --install into a fresh prefix, then use what was installed as a
# host would: build InstalledHost.c against the installed header with the
# flags pkg-config gives (as C and as C++), run it on the installed library,
# and run the installed dbxsql, which must load the library installed with
# it. Arguments: BUILD_DIR, PREFIX, LIBDIR, BINDIR, SOURCE, CC, CXX, FLAGS
# (compiler and linker flags of the build, e.g. sanitizers).
function(fail what)
  message(FATAL_ERROR "install test: ${what}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cmake --install failed: ${out}")
endif()
foreach(f "${BINDIR}/dbxsql" "${LIBDIR}/libdbexpyeb40.so" "include/dbexpyeb40.h" "${LIBDIR}/pkgconfig/dbexpyeb40.pc")
  if(NOT EXISTS "${PREFIX}/${f}")
    fail("${f} is not installed")
  endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs dbexpyeb40 RESULT_VARIABLE rc OUTPUT_VARIABLE pc
                ERROR_VARIABLE pc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  fail("pkg-config does not find dbexpyeb40: ${pc}")
endif()
separate_arguments(pc UNIX_COMMAND "${pc}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

foreach(lang c cxx)
  if(lang STREQUAL "c")
    set(compile "${CC}" -std=c11)
  else()
    set(compile "${CXX}" -x c++ -std=c++17)
  endif()
  set(host "${PREFIX}/installed_host_${lang}")
  execute_process(COMMAND ${compile} -Wall -Wextra -Werror -pedantic ${flags} "${SOURCE}" ${pc} -o "${host}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("the ${lang} host does not build against the installed header: ${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}" "${host}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "installed host: passed")
    fail("the ${lang} host failed: ${out}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/${BINDIR}/dbxsql" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(FIND "${out}" "driver library: ${PREFIX}/${BINDIR}/" at)
if(NOT rc EQUAL 0 OR NOT at EQUAL 0 OR NOT out MATCHES "libdbexpyeb40.so\nentry points: 68 of 68 found")
  fail("the installed dbxsql does not load the installed library: ${out}")
endif()
file(REAL_PATH "${PREFIX}/${LIBDIR}/libdbexpyeb40.so" installed)
string(REGEX MATCH "driver library: ([^\n]*)" line "${out}")
file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
if(NOT loaded STREQUAL installed)
  fail("the installed dbxsql loads ${loaded}, not ${installed}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install test: passed")
