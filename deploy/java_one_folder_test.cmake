# The Java bridge as a Java developer deploys it: the installed kryptaj.jar, libkryptaj.so
# and libzifrakit.so copied into one folder run with -Djava.library.path naming that folder
# and nothing else (no LD_LIBRARY_PATH, no run path into the build tree).
# Usage: cmake -DBUILD_DIR=<build> -DWORK=<scratch dir> -DJAVA=<java> -DTEST_JAR=<jar>
#              -DMAIN=<class> -DARGS=<arg> -DRUNNER=<run_java_test.cmake> -P java_one_folder_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK}/stage
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --component java
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install --component java failed")
endif()

set(folder ${WORK}/app)
file(MAKE_DIRECTORY ${folder})
foreach(name kryptaj.jar libkryptaj.so libzifrakit.so)
  file(GLOB_RECURSE found ${WORK}/stage/${name})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name} installed ${count} times: ${found}")
  endif()
  file(COPY ${found} DESTINATION ${folder})
endforeach()

# What the loader will follow: libkryptaj.so its own folder, neither anything of the build.
foreach(library libkryptaj.so libzifrakit.so)
  execute_process(COMMAND readelf -d ${folder}/${library} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*" paths "${dynamic}")
  message("${library}: ${paths}")
  if(paths MATCHES "${BUILD_DIR}")
    message(FATAL_ERROR "${library} still looks into the build tree: ${paths}")
  endif()
  if(library STREQUAL "libkryptaj.so" AND NOT paths MATCHES "^\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]$")
    message(FATAL_ERROR "libkryptaj.so does not look in its own folder: ${paths}")
  endif()
endforeach()

set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND ${CMAKE_COMMAND} -DJAVA=${JAVA} -DCLASSPATH=${folder}/kryptaj.jar:${TEST_JAR}
                        -DLIBRARY_DIR=${folder} -DMAIN=${MAIN} -DARGS=${ARGS} -P ${RUNNER}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the virtual machine failed on the folder ${folder}")
endif()
file(REMOVE_RECURSE ${WORK})
