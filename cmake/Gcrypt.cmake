# libgcrypt (Debian libgcrypt20-dev): a third-party cipher library. The number database's tests
# compare its cipher with libgcrypt's IDEA in cipher-feedback mode; no deliverable links it.
if(NOT TARGET Gcrypt::gcrypt)
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h)
  find_library(GCRYPT_LIBRARY gcrypt)
  if(NOT GCRYPT_INCLUDE_DIR OR NOT GCRYPT_LIBRARY)
    message(FATAL_ERROR "libgcrypt not found: run scripts/install-deps (Debian libgcrypt20-dev)")
  endif()
  add_library(Gcrypt::gcrypt UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Gcrypt::gcrypt PROPERTIES
    IMPORTED_LOCATION ${GCRYPT_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${GCRYPT_INCLUDE_DIR})
endif()
