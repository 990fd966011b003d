# The Windows packages.
# - cmake --build <dir> --target package gives gateway-win32.zip, holding the programs, the
#   cipher library and its Java bridge, the sample ini files, the operator's guide and, in
#   standin/, our stand-in DLLs with a note.
# - cmake --build <dir> --target msi (part of the default build) gives
#   gateway-win32-<version>.msi, built by wixl from cmake/msi/gateway.wxs.in: the same files
#   installed into Program Files, netgate and hostgate registered as services, the stand-in an
#   optional feature.
if(WIN32)
  # Under the stand-in DLLs' names, so that the note names what the programs import.
  configure_file(cmake/standin_note.txt.in standin/README.txt @ONLY NEWLINE_STYLE CRLF)

  install(PROGRAMS $<TARGET_FILE:netgate> $<TARGET_FILE:hostgate> $<TARGET_FILE:probeout>
                   $<TARGET_FILE:probein> $<TARGET_FILE:framecli>
                   $<TARGET_FILE:zifrakit> $<TARGET_FILE:kryptaj>
          DESTINATION .)
  install(FILES ${KRYPTAJ_JAR} README.md DESTINATION .)
  install(FILES conf/netgate.ini conf/hostgate.ini conf/probeout.ini conf/probein.ini
          DESTINATION conf)
  install(PROGRAMS $<TARGET_FILE:appc_client_dll> $<TARGET_FILE:acssvc_dll> DESTINATION standin)
  install(FILES ${CMAKE_BINARY_DIR}/standin/README.txt DESTINATION standin)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME gateway)
  set(CPACK_PACKAGE_FILE_NAME gateway-win32)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  include(CPack)

  # The MSI. Its upgrade code never changes: every version of the product carries it, so that
  # a newer one replaces the installed one.
  set(GATEWAY_UPGRADE_CODE 5C0A6ADA-4B23-4150-88CB-740AA4627902)
  set(GATEWAY_NETGATE_SERVICE gwnetgate)
  set(GATEWAY_HOSTGATE_SERVICE gwhostgate)
  set(GATEWAY_MSI ${CMAKE_BINARY_DIR}/package/gateway-win32-${PROJECT_VERSION}.msi)
  set(GATEWAY_MSI_STAGE ${CMAKE_BINARY_DIR}/msi)

  # The texts an operator opens on Windows, with Windows line ends.
  configure_file(cmake/msi/QUICKSTART.txt.in ${GATEWAY_MSI_STAGE}/QUICKSTART.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(cmake/standin_note.txt.in ${GATEWAY_MSI_STAGE}/STANDIN.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(cmake/msi/nodeappc.ini.in ${GATEWAY_MSI_STAGE}/nodeappc.ini @ONLY
                 NEWLINE_STYLE CRLF)
  foreach(program netgate hostgate probeout probein)
    configure_file(conf/${program}.ini ${GATEWAY_MSI_STAGE}/conf/${program}.ini @ONLY
                   NEWLINE_STYLE CRLF)
  endforeach()
  # The files' paths in the .wxs, relative to its folder (wixl takes no absolute path).
  foreach(target netgate hostgate probeout probein framecli zifrakit kryptaj appc_client_dll
                 acssvc_dll)
    set(source_${target} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${GATEWAY_MSI_STAGE}>")
  endforeach()
  file(RELATIVE_PATH source_kryptaj_jar ${GATEWAY_MSI_STAGE} ${KRYPTAJ_JAR})
  file(RELATIVE_PATH source_readme ${GATEWAY_MSI_STAGE} ${CMAKE_SOURCE_DIR}/README.md)
  configure_file(cmake/msi/gateway.wxs.in ${GATEWAY_MSI_STAGE}/gateway.wxs.in @ONLY)
  file(GENERATE OUTPUT ${GATEWAY_MSI_STAGE}/gateway.wxs INPUT ${GATEWAY_MSI_STAGE}/gateway.wxs.in)

  find_program(GATEWAY_WIXL wixl)
  find_program(GATEWAY_MSIBUILD msibuild)
  set(GATEWAY_BUILD_MSI_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/msi/build_msi.cmake)
  if(GATEWAY_WIXL AND GATEWAY_MSIBUILD)
    set(packaged netgate hostgate probeout probein framecli zifrakit kryptaj kryptaj_jar
                 appc_client_dll acssvc_dll)
    add_custom_command(OUTPUT ${GATEWAY_MSI}
      COMMAND ${CMAKE_COMMAND} -DWIXL=${GATEWAY_WIXL} -DMSIBUILD=${GATEWAY_MSIBUILD}
              -DWXS=${GATEWAY_MSI_STAGE}/gateway.wxs -DVERSION=${PROJECT_VERSION}
              -DOUTPUT=${GATEWAY_MSI} -P ${GATEWAY_BUILD_MSI_SCRIPT}
      DEPENDS ${GATEWAY_MSI_STAGE}/gateway.wxs ${GATEWAY_MSI_STAGE}/QUICKSTART.txt
              ${GATEWAY_MSI_STAGE}/STANDIN.txt ${GATEWAY_MSI_STAGE}/nodeappc.ini README.md
              ${packaged}
              ${GATEWAY_BUILD_MSI_SCRIPT}
      COMMENT "Building the MSI gateway-win32-${PROJECT_VERSION}.msi"
      VERBATIM)
    add_custom_target(msi ALL DEPENDS ${GATEWAY_MSI})
  else()
    add_custom_target(msi
      COMMAND ${CMAKE_COMMAND} -E echo "the MSI needs wixl and msibuild (scripts/install-deps.sh)"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()

  # The MSI under wine beside the Linux node: installed, its services run, upgraded, removed.
  if(NOT APPCNODE_PATH STREQUAL "")
    add_test(NAME msi_under_wine
      COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/msi/msi_test.py
              --msi ${GATEWAY_MSI} --wxs ${GATEWAY_MSI_STAGE}/gateway.wxs
              --build-msi ${GATEWAY_BUILD_MSI_SCRIPT} --wixl ${GATEWAY_WIXL}
              --msibuild ${GATEWAY_MSIBUILD} --version ${PROJECT_VERSION}
              --appc-dll ${GATEWAY_APPC_DLL} --csv-dll ${GATEWAY_CSV_DLL}
              --work ${CMAKE_BINARY_DIR} --node ${APPCNODE_PATH}
              --wine ${CMAKE_SOURCE_DIR}/scripts/wine-run)
    set_tests_properties(msi_under_wine PROPERTIES LABELS e2e TIMEOUT 900)
  endif()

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
