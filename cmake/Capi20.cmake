# libcapi20 (Debian libcapi20-dev): a third-party CAPI 2.0 peer that builds and parses CAPI
# messages. Tests and benchmarks compare the stack message codec with it; no deliverable links it.
if(NOT TARGET Capi20::capi20)
  find_path(CAPI20_INCLUDE_DIR capiutils.h)
  find_library(CAPI20_LIBRARY capi20)
  if(NOT CAPI20_INCLUDE_DIR OR NOT CAPI20_LIBRARY)
    message(FATAL_ERROR "libcapi20 not found: run scripts/install-deps (Debian libcapi20-dev)")
  endif()
  add_library(Capi20::capi20 UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Capi20::capi20 PROPERTIES
    IMPORTED_LOCATION ${CAPI20_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CAPI20_INCLUDE_DIR})
endif()
