# Fails when a header of inline functions that the Release build's programs share with the tests
# (the benchmarks include one, the fuzz targets' replay programs another) warns when compiled as
# the Release build compiles: every function of it is used, so that each is compiled and
# optimised, and any warning is an error.
# Usage: cmake -DCXX=<compiler> -DHEADER=<header> -DNAMESPACE=<its namespace> -DWORK=<folder>
#              [-DINCLUDE=<folder its includes are found from>] -P check_header_release_warnings.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${HEADER} lines REGEX "^inline ")
set(uses "")
foreach(line IN LISTS lines)
  if(line MATCHES "[ *&]([A-Za-z0-9_]+)\\(")
    string(APPEND uses "  reinterpret_cast<Any>(&${NAMESPACE}::${CMAKE_MATCH_1}),\n")
  endif()
endforeach()
if(uses STREQUAL "")
  message(FATAL_ERROR "${HEADER} has no inline function")
endif()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/uses.cpp "#include \"${HEADER}\"\nusing Any = void (*)();\nAny used[] = {\n${uses}};\n")
set(include_options "")
if(INCLUDE)
  set(include_options -I${INCLUDE})
endif()
execute_process(
  COMMAND ${CXX} -std=c++20 -O3 -DNDEBUG -Wall -Wextra -Werror ${include_options} -c ${WORK}/uses.cpp
          -o ${WORK}/uses.o
  RESULT_VARIABLE result
  ERROR_VARIABLE said
  TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile warning-free as the Release build compiles:\n${said}")
endif()
