# libgcrypt (Debian libgcrypt20-dev): a third-party cipher library. The number database's tests
# compare its cipher with libgcrypt's IDEA in cipher-feedback mode; no deliverable links it.
include(${CMAKE_CURRENT_LIST_DIR}/PeerLibrary.cmake)
zeq_peer_library(Gcrypt::gcrypt gcrypt.h gcrypt libgcrypt20-dev)
