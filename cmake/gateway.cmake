# Conventions of the tree: a folder's sources are its .cpp files; *_test.cpp files are tests;
# *_posix.cpp and *_windows.cpp are built only for their platform.

if(WIN32)
  set(GATEWAY_PLATFORM windows)
else()
  set(GATEWAY_PLATFORM posix)
endif()

function(gateway_platform_filter var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# The library sources of a folder (tests excluded).
function(gateway_sources out dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
  gateway_platform_filter(found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every test carries one of the labels of the tiers, so that `ctest -L <tier>` runs one tier:
#   unit    the test programs of gateway_tests and the checks of a built library
#   e2e     a program under test beside the node, as an operator runs it
#   fault   the same with a peer, the node or the network failing on purpose
#   fuzz    the fuzz targets' short run (asked for with -C fuzz; see the top CMakeLists.txt)
# scripts/test-all.sh fails a build in which some test carries none of them.

# One test program per *_test.cpp of dir, named <prefix>_<file>, linked with LIBS and
# GoogleTest's main, registered in CTest (under wine on the Windows target) as unit tests.
function(gateway_tests prefix dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  gateway_platform_filter(tests)
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS unit)
  endforeach()
endfunction()

# An end-to-end test: a Python script of tests/ (run by python3, not under wine) given the node
# and the programs it drives. On Linux the node and programs of this build; on Windows the
# programs of this build under scripts/wine-run beside the Linux node named by APPCNODE_PATH
# (without it, not registered). TIER is e2e or fault.
set(APPCNODE_PATH "" CACHE FILEPATH "appcnode built for Linux, for the Windows programs' tests")
function(gateway_e2e_test name script)
  cmake_parse_arguments(E "" "TIER" "PROGRAMS" ${ARGN})
  if(NOT E_TIER MATCHES "^(e2e|fault)$")
    message(FATAL_ERROR "gateway_e2e_test(${name}): TIER e2e or fault, not '${E_TIER}'")
  endif()
  set(arguments)
  foreach(program ${E_PROGRAMS})
    list(APPEND arguments --${program} $<TARGET_FILE:${program}>)
  endforeach()
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND python3 ${script} --node $<TARGET_FILE:appcnode> ${arguments})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS ${E_TIER})
  elseif(NOT APPCNODE_PATH STREQUAL "")
    add_test(NAME ${name} COMMAND python3 ${script} --node ${APPCNODE_PATH}
             --wine ${CMAKE_SOURCE_DIR}/scripts/wine-run ${arguments})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS ${E_TIER})
  endif()
endfunction()
