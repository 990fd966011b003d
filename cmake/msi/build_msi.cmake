# Builds the MSI of product version VERSION from the product's .wxs with wixl, then fills in
# what wixl leaves out:
# - in the Component table, NeverOverwrite (128) and Permanent (16) of the components whose
#   element in the .wxs carries NeverOverwrite="yes" / Permanent="yes";
# - in the File table, the version of every .exe and .dll (FILE_VERSION, the version their
#   resources carry; VERSION unless given), so that the installer compares versions, not
#   dates, when it finds the file in place.
#   cmake -DWIXL=... -DMSIBUILD=... -DWXS=... -DVERSION=1.2.3 [-DFILE_VERSION=1.2.3]
#         -DOUTPUT=x.msi -P build_msi.cmake
foreach(variable WIXL MSIBUILD WXS VERSION OUTPUT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "build_msi.cmake: ${variable} not given")
  endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "build_msi.cmake: VERSION must be MAJOR.MINOR.PATCH, not '${VERSION}'")
endif()
if(NOT DEFINED FILE_VERSION)
  set(FILE_VERSION ${VERSION})
endif()

# The files the .wxs names are relative to its folder.
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
get_filename_component(WXS ${WXS} ABSOLUTE)
get_filename_component(folder ${WXS} DIRECTORY)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${WIXL} --arch x86 -D Version=${VERSION} -o ${OUTPUT} ${WXS}
                WORKING_DIRECTORY ${folder} RESULT_VARIABLE result ERROR_VARIABLE errors)
# wixl warns of every attribute it does not know; the two set below are expected.
string(REGEX REPLACE "[^\n]*has no property named '(NeverOverwrite|Permanent)'[^\n]*\n?" ""
       errors "${errors}")
string(STRIP "${errors}" errors)
if(NOT errors STREQUAL "")
  message("${errors}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed on ${WXS}")
endif()

file(READ ${WXS} wxs)
string(REGEX MATCHALL "<Component [^>]*>" components "${wxs}")
set(queries)
foreach(component ${components})
  string(REGEX MATCH "Id=\"([^\"]+)\"" ignored "${component}")
  set(id ${CMAKE_MATCH_1})
  set(bits 0)
  if(component MATCHES "NeverOverwrite=\"yes\"")
    math(EXPR bits "${bits} | 128")
  endif()
  if(component MATCHES "Permanent=\"yes\"")
    math(EXPR bits "${bits} | 16")
  endif()
  if(NOT bits EQUAL 0)
    list(APPEND queries
         "UPDATE `Component` SET `Attributes` = ${bits} WHERE `Component` = '${id}'")
  endif()
endforeach()
string(REGEX MATCHALL "<File [^>]*Source=\"[^\"]*\\.(exe|dll)\"" files "${wxs}")
foreach(file ${files})
  string(REGEX MATCH "Id=\"([^\"]+)\"" ignored "${file}")
  list(APPEND queries "UPDATE `File` SET `Version` = '${FILE_VERSION}.0', `Language` = '1033' \
WHERE `File` = '${CMAKE_MATCH_1}'")
endforeach()

foreach(query ${queries})
  execute_process(COMMAND ${MSIBUILD} ${OUTPUT} -q "${query}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "msibuild failed: ${query}")
  endif()
endforeach()
