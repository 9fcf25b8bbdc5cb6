# The layers point one way: the engine knows nothing of the front ends, and
# neither the engine nor the flow layer uses Qt. Checked at configure time,
# from the sources' includes and the libraries' link lists, so a change that
# crosses a layer fails before anything is built.
set(_qnfat_engine_dirs core disk fat scan tracer imaging scaninfo remote)

function(qnfat_forbid_includes dir regex what)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  foreach(_file IN LISTS _files)
    file(STRINGS ${_file} _hits REGEX "${regex}")
    if(_hits)
      list(GET _hits 0 _first)
      message(FATAL_ERROR "${_file} includes ${what}: ${_first}")
    endif()
  endforeach()
endfunction()

set(_qt_include "^[ \t]*#[ \t]*include[ \t]*[<\"](Qt|Q[A-Z][A-Za-z]*[>\"])")
foreach(_dir IN LISTS _qnfat_engine_dirs)
  qnfat_forbid_includes(${PROJECT_SOURCE_DIR}/src/${_dir}
    "^[ \t]*#[ \t]*include[ \t]*[<\"](flow|shell|cli)/" "a front-end header")
  qnfat_forbid_includes(${PROJECT_SOURCE_DIR}/src/${_dir} "${_qt_include}" "a Qt header")
endforeach()
qnfat_forbid_includes(${PROJECT_SOURCE_DIR}/src/flow
  "^[ \t]*#[ \t]*include[ \t]*[<\"](shell|cli)/" "a front-end header")
qnfat_forbid_includes(${PROJECT_SOURCE_DIR}/src/flow "${_qt_include}" "a Qt header")

function(qnfat_forbid_qt_link target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  foreach(_lib IN LISTS _libs)
    if(_lib MATCHES "Qt")
      message(FATAL_ERROR "${target} must not link ${_lib}: Qt belongs to the desktop app only")
    endif()
  endforeach()
endfunction()
