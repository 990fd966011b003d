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

# The platform's APPC interface and common service verbs on Windows: the programs import them
# from the DLLs named here (bound by the loader); our stand-in DLLs are built under the same
# names, into the folder of the programs, for a machine without the platform.
if(WIN32)
  set(GATEWAY_APPC_DLL nodeappc.dll CACHE STRING
      "DLL the Windows programs import WinAPPCStartup, APPC and WinAPPCCleanup from")
  set(GATEWAY_CSV_DLL nodecsv.dll CACHE STRING "DLL the Windows programs import ACSSVC_C from")
  foreach(variable GATEWAY_APPC_DLL GATEWAY_CSV_DLL)
    if(NOT ${variable} MATCHES "^[A-Za-z0-9_$#@~!-][A-Za-z0-9_.$#@~!-]*\\.[dD][lL][lL]$")
      message(FATAL_ERROR "${variable} must be a DLL file name (name.dll), not '${${variable}}'")
    endif()
  endforeach()
  string(TOLOWER "${GATEWAY_APPC_DLL}" appc_dll_lower)
  string(TOLOWER "${GATEWAY_CSV_DLL}" csv_dll_lower)
  if(appc_dll_lower STREQUAL csv_dll_lower)
    message(FATAL_ERROR "GATEWAY_APPC_DLL and GATEWAY_CSV_DLL name the same file")
  endif()
  set(GATEWAY_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
endif()

# What each Windows program and DLL of the product says it is: the FileDescription of its
# version resource (a target not listed describes itself by its file name).
set(GATEWAY_FILE_DESCRIPTIONS
    "netgate=TCP-to-host gateway service"
    "hostgate=Host-to-TCP gateway service"
    "probeout=APPC probe, calling side"
    "probein=APPC probe, called side"
    "framecli=Framed TCP client for the gateway services"
    "zifrakit=Cipher library"
    "kryptaj=Java native library over the cipher library"
    "appc_client_dll=APPC interface stand-in: client of an APPC node"
    "acssvc_dll=Common service verbs stand-in: CONVERT"
    "recording_appc_dll=APPC interface recording every call, for tests"
    "recording_csv_dll=Common service verbs recording every call, for tests")

# The version resource of a Windows program or DLL (cmake/version.rc.in): the project's
# version as file and product version, the product's name, what the file is (Windows only).
function(gateway_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  set(resource_description "")
  foreach(entry ${GATEWAY_FILE_DESCRIPTIONS})
    if(entry MATCHES "^${target}=(.*)$")
      set(resource_description "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(resource_description STREQUAL "")
    set(resource_description "$<TARGET_FILE_NAME:${target}>")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(resource_file_type VFT_APP)
  else()
    set(resource_file_type VFT_DLL)
  endif()
  # The file names are known when the build is generated: the template's generator
  # expressions are evaluated then.
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${stage} @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc INPUT ${stage})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()

# An import library made from a .def of __stdcall names (name@argument-bytes): dlltool -k
# binds each to the undecorated export or, with NONAME, to the ordinal alone, of the DLL
# named by DLL (without it, by the .def's LIBRARY line).
function(gateway_import_library target def)
  cmake_parse_arguments(I "" "DLL" "" ${ARGN})
  get_filename_component(def ${def} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(library ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(dll_option)
  if(I_DLL)
    set(dll_option -D ${I_DLL})
  endif()
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} ${dll_option} -l ${library}
    DEPENDS ${def}
    VERBATIM)
  add_custom_target(${target}_lib DEPENDS ${library})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_lib)
  target_link_libraries(${target} INTERFACE ${library})
endfunction()

# A DLL named dll ("name.dll") exporting the plain names of the __stdcall functions listed in
# def and nothing else: every object of the static libraries ARCHIVES and SOURCES are in it.
function(gateway_stdcall_dll target dll def)
  cmake_parse_arguments(D "" "" "SOURCES;ARCHIVES" ${ARGN})
  get_filename_component(def ${def} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${dll} NAME_WLE)
  get_filename_component(suffix ${dll} LAST_EXT)
  add_library(${target} SHARED ${def} ${D_SOURCES})
  gateway_version_resource(${target})
  foreach(archive ${D_ARCHIVES})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  endforeach()
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${suffix})
endfunction()

# A console program on the APPC interface and the common service verbs. On Windows it imports
# them from GATEWAY_APPC_DLL and GATEWAY_CSV_DLL and is built into GATEWAY_PROGRAM_DIR beside
# our stand-in DLLs of those names; on Linux, where there is no platform, the stand-in is
# linked in.
function(gateway_appc_program target)
  target_link_libraries(${target} PRIVATE platform_services)
  if(WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GATEWAY_PROGRAM_DIR})
    add_dependencies(${target} appc_client_dll acssvc_dll)
    gateway_version_resource(${target})
  endif()
endfunction()
