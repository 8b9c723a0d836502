# zeq_driver(name SOURCES ... LIBS ...)
# A kernel driver: the shared object <name>.so that the system loads with dlopen (RTLD_LOCAL). It
# links the kernel and exports nothing but DriverEntry (declared with DRIVER_ENTRY): everything
# else, the static libraries it carries included, stays hidden, so that two drivers never bind
# each other's globals.
function(zeq_driver name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  zeq_target_defaults(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE zeqkrnl ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()
