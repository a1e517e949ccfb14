# The hardening Debian's own libraries carry, read back from the built
# files with readelf: a read-only relocation table (GNU_RELRO) bound at
# load time (BIND_NOW), the stack protector (__stack_chk_fail), and, in an
# optimised build, fortified libc calls (__*_chk). Arguments: FILES (a
# list), OPTIMISED (ON or OFF).
foreach(file IN LISTS FILES)
  execute_process(COMMAND readelf -W --dynamic --program-headers --dyn-syms "${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE elf ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${file}: ${err}")
  endif()
  set(missing "")
  if(NOT elf MATCHES "GNU_RELRO")
    list(APPEND missing "GNU_RELRO (-z relro)")
  endif()
  if(NOT elf MATCHES "\\(BIND_NOW\\)|\\(FLAGS\\)[^\n]*NOW")
    list(APPEND missing "BIND_NOW (-z now)")
  endif()
  if(NOT elf MATCHES "__stack_chk_fail")
    list(APPEND missing "__stack_chk_fail (-fstack-protector-strong)")
  endif()
  if(OPTIMISED AND NOT elf MATCHES "__[a-z0-9_]+_chk@")
    list(APPEND missing "fortified calls (-D_FORTIFY_SOURCE=2)")
  endif()
  if(missing)
    message(FATAL_ERROR "${file} lacks: ${missing}")
  endif()
endforeach()
message(STATUS "hardening: passed")
