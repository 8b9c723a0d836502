# zeq_peer_library(TARGET HEADER LIBRARY PACKAGE): the imported library of a third-party peer
# that tests and benchmarks check the project's code against (never linked into a deliverable),
# found by one of its headers and its library; the configuration stops with the Debian package to
# install when it is missing.
function(zeq_peer_library target header library package)
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER ${target} id)
  find_path(${id}_INCLUDE_DIR ${header})
  find_library(${id}_LIBRARY ${library})
  if(NOT ${id}_INCLUDE_DIR OR NOT ${id}_LIBRARY)
    message(FATAL_ERROR "lib${library} not found: run scripts/install-deps (Debian ${package})")
  endif()
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${id}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${id}_INCLUDE_DIR})
endfunction()
