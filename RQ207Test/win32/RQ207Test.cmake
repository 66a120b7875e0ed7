# SPDX-License-Identifier: MIT
# The Windows build of RQ207Test (included from RQ207Test/CMakeLists.txt):
# the program on the framework's Win32 backend, its icon and version as
# Windows resources, and RQ207.dll bound by ordinal.

# --- resources: the icon from the program's picture, the version from the
# build's version facts.
find_program(RQ207_CONVERT NAMES convert REQUIRED
  DOC "ImageMagick's convert: the program icon's picture as a Windows .ico")
set(RQ207TEST_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/RQ207Test.ico)
add_custom_command(OUTPUT ${RQ207TEST_ICON_FILE}
  COMMAND ${RQ207_CONVERT} ${CMAKE_CURRENT_SOURCE_DIR}/res/RQ207Test.xpm ${RQ207TEST_ICON_FILE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/RQ207Test.xpm
  COMMENT "Making RQ207Test.ico from res/RQ207Test.xpm")

string(REPLACE "." "," RQ207TEST_VERSION_NUMBERS "${RQ207TEST_VERSION}")
string(REPLACE "." ", " RQ207TEST_VERSION_TEXT "${RQ207TEST_VERSION}")
string(TOLOWER "${RQ207TEST_VERSION_LANGUAGE}" language)
math(EXPR codepage "${RQ207TEST_VERSION_CODEPAGE}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" codepage "${codepage}")
string(LENGTH "${codepage}" length)
while(length LESS 4)
  string(PREPEND codepage "0")
  string(LENGTH "${codepage}" length)
endwhile()
set(RQ207TEST_VERSION_BLOCK "${language}${codepage}")
math(EXPR RQ207TEST_RESOURCE_PRIMARY_LANGUAGE "0x${language} & 0x3FF")
math(EXPR RQ207TEST_RESOURCE_SUBLANGUAGE "0x${language} >> 10")
configure_file(win32/RQ207Test.rc.in RQ207Test.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/RQ207Test.rc
  PROPERTIES OBJECT_DEPENDS ${RQ207TEST_ICON_FILE})
target_sources(RQ207Test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/RQ207Test.rc)

# --- RQ207.dll by ordinal. Linking against the DLL or its usual import
# library imports by name; an import library made from a .def that lists
# the functions with "@N NONAME" imports by number. The ordinals are read
# from the library's own export definition; on 32-bit Windows the names
# carry their stdcall suffix (the bytes of the arguments).
set(RQ207TEST_IMPORTS RQ207_OpenDevice:4 RQ207_CloseDevice:4 RQ207_DI:8 RQ207_DO:12)
set(exportsFile ${PROJECT_SOURCE_DIR}/RQ207/RQ207.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exportsFile})
file(READ ${exportsFile} exports)
set(importLines "")
foreach(import IN LISTS RQ207TEST_IMPORTS)
  string(REPLACE ":" ";" import "${import}")
  list(GET import 0 name)
  list(GET import 1 argumentBytes)
  if(NOT exports MATCHES "[ \t]${name}[ \t]+@([0-9]+)")
    message(FATAL_ERROR "${name} has no ordinal in ${exportsFile}")
  endif()
  set(ordinal ${CMAKE_MATCH_1})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    string(APPEND name "@${argumentBytes}")
  endif()
  string(APPEND importLines "    ${name} @${ordinal} NONAME\n")
endforeach()
set(importDef ${CMAKE_CURRENT_BINARY_DIR}/RQ207-ordinals.def)
file(CONFIGURE OUTPUT ${importDef} CONTENT
  "; What RQ207Test imports from RQ207.dll: by ordinal only (written by CMake).\nLIBRARY RQ207.dll\nEXPORTS\n${importLines}")

if(NOT CMAKE_DLLTOOL)
  string(REGEX REPLACE "gcc(-[a-z0-9]+)?$" "dlltool" dlltoolName "${CMAKE_C_COMPILER}")
  find_program(CMAKE_DLLTOOL NAMES ${dlltoolName} REQUIRED)
endif()
set(importLibrary ${CMAKE_CURRENT_BINARY_DIR}/libRQ207-ordinals.a)
add_custom_command(OUTPUT ${importLibrary}
  COMMAND ${CMAKE_DLLTOOL} -d ${importDef} -l ${importLibrary}
  DEPENDS ${importDef}
  COMMENT "Import library of RQ207.dll by ordinal")
add_custom_target(RQ207TestImports DEPENDS ${importLibrary})
add_dependencies(RQ207Test RQ207TestImports RQ207)
target_link_libraries(RQ207Test PRIVATE ${importLibrary})

# A GUI program that needs only system DLLs and RQ207.dll.
set_target_properties(RQ207Test PROPERTIES WIN32_EXECUTABLE ON)
target_link_options(RQ207Test PRIVATE -static -static-libgcc -static-libstdc++)

# The loader looks for RQ207.dll beside the program.
add_custom_command(TARGET RQ207Test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:RQ207> $<TARGET_FILE_DIR:RQ207Test>)
