# The Windows package, by one command: cmake --build <dir> --target package gives
# gateway-win32.zip, holding the programs, the cipher library and its Java bridge, the sample
# ini files, the operator's guide and, in standin/, our stand-in DLLs with a note.
if(WIN32)
  install(PROGRAMS $<TARGET_FILE:netgate> $<TARGET_FILE:hostgate> $<TARGET_FILE:probeout>
                   $<TARGET_FILE:probein> $<TARGET_FILE:framecli>
                   $<TARGET_FILE:zifrakit> $<TARGET_FILE:kryptaj>
          DESTINATION .)
  install(FILES ${KRYPTAJ_JAR} README.md DESTINATION .)
  install(FILES conf/netgate.ini conf/hostgate.ini conf/probeout.ini conf/probein.ini
          DESTINATION conf)
  configure_file(cmake/standin_note.txt.in standin/README.txt @ONLY)
  install(PROGRAMS $<TARGET_FILE:appc_client_dll> $<TARGET_FILE:acssvc_dll> DESTINATION standin)
  install(FILES ${CMAKE_BINARY_DIR}/standin/README.txt DESTINATION standin)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME gateway)
  set(CPACK_PACKAGE_FILE_NAME gateway-win32)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  include(CPack)

  # The version resource of every file the packages hold, read back from the built files;
  # a test program carries none.
  set(versioned netgate hostgate probeout probein framecli zifrakit kryptaj appc_client_dll
                acssvc_dll)
  list(TRANSFORM versioned REPLACE "(.+)" "$<TARGET_FILE:\\1>")
  add_test(NAME version_resources
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/version_resource_test.py
            --version ${PROJECT_VERSION} --product ${GATEWAY_PRODUCT_NAME}
            --files ${versioned} --without $<TARGET_FILE:platform_time_limit_test>)
  set_tests_properties(version_resources PROPERTIES LABELS unit TIMEOUT 60)
endif()
