# libcapi20 (Debian libcapi20-dev): a third-party CAPI 2.0 peer that builds and parses CAPI
# messages. Tests and benchmarks compare the stack message codec with it; no deliverable links it.
include(${CMAKE_CURRENT_LIST_DIR}/PeerLibrary.cmake)
zeq_peer_library(Capi20::capi20 capiutils.h capi20 libcapi20-dev)
