# The include graph points down: each folder of src/ includes only its own
# headers and those of the floors below it; app/ may include everything.
#   cmake -DSOURCE_DIR=<project> -P include_graph.cmake
# Prints every include that points sideways or up and fails if there is one.
#
# Floors, lowest first:
#   core < devices < model < tiles, modbus, opcua, operator < install < forms < app
# Folders on the same floor do not include one another.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(_below_core "")
set(_below_devices core)
set(_below_model core devices)
set(_below_tiles core devices model)
set(_below_modbus core devices model)
set(_below_opcua core devices model)
set(_below_operator core devices model)
set(_below_install core devices model operator)
set(_below_forms core devices model tiles modbus opcua operator install)
set(_floors core devices model tiles modbus opcua operator install forms)

set(_offences 0)

# Checks the quoted includes of every source under `dir`; an include
# "folder/x.h" passes when folder is `own` or among the floors `allowed`.
# A header of the folder itself ("x.h", without a folder) always passes.
function(check_folder dir own allowed)
  file(GLOB_RECURSE _files ${dir}/*.h ${dir}/*.cpp)
  list(SORT _files)
  foreach(_file IN LISTS _files)
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _lines)
      if(NOT _line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(_path ${CMAKE_MATCH_1})
      if(NOT _path MATCHES "^([^/]+)/")
        continue()
      endif()
      set(_folder ${CMAKE_MATCH_1})
      if(_folder STREQUAL own OR _folder IN_LIST allowed)
        continue()
      endif()
      file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
      string(STRIP "${_line}" _line)
      string(REPLACE ";" " " _may "${own};${allowed}")
      string(STRIP "${_may}" _may)
      message("${_rel}: ${_line}  (${own} may include: ${_may})")
      math(EXPR _offences "${_offences} + 1")
      set(_offences ${_offences} PARENT_SCOPE)
    endforeach()
  endforeach()
  set(_offences ${_offences} PARENT_SCOPE)
endfunction()

# Every folder of src/ has a floor, so a new one cannot slip past the check.
file(GLOB _children RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(_child IN LISTS _children)
  file(GLOB_RECURSE _sources ${SOURCE_DIR}/src/${_child}/*.h ${SOURCE_DIR}/src/${_child}/*.cpp)
  if(NOT _sources)
    continue()
  endif()
  if(NOT _child IN_LIST _floors)
    message("src/${_child}: a folder without a floor; give it one in tests/include_graph.cmake")
    math(EXPR _offences "${_offences} + 1")
    continue()
  endif()
  check_folder(${SOURCE_DIR}/src/${_child} ${_child} "${_below_${_child}}")
endforeach()

# app/ sits on top: anything of src/ and its own headers.
check_folder(${SOURCE_DIR}/app app "${_floors}")

if(_offences GREATER 0)
  message(FATAL_ERROR "${_offences} offence(s): the include graph does not point down")
endif()
message("The include graph points down")
