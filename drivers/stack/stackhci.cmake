# stackhci: the stack driver of the USB HCI adapter, the shared object the system host loads for
# the adapter's hardware ID (scripts/setup-machine installs it on a machine).
if(NOT ZEQ_FUZZ)
  zeq_driver(stackhci SOURCES stackhci.cpp LIBS btstack)
endif()

# A machine set up by scripts/setup-machine runs it: on vradio and on btvirt, read back through
# the access library by xplinfo, its capture read by tshark.
if(NOT ZEQ_FUZZ)
  zeq_test(stackhci_host_tests SOURCES tests/stackhci_host_test.cpp LIBS zequsb zeqradio LABEL integration TIMEOUT 180)
  add_dependencies(stackhci_host_tests syshost stackhci zeqreg xplinfo iotestdrv_a)
  target_compile_definitions(stackhci_host_tests PRIVATE
    SYSHOST_PATH="$<TARGET_FILE:syshost>" TEST_DRIVER="$<TARGET_FILE:iotestdrv_a>"
    XPLINFO="$<TARGET_FILE:xplinfo>" BUILD_DIR="${CMAKE_BINARY_DIR}"
    SETUP_MACHINE="${PROJECT_SOURCE_DIR}/scripts/setup-machine"
    BTVIRT_PARAMETER="--parameter ManufacturerId=0x05F1")
endif()

# The stack in process on vradio through a system sleep cycle, with a peer's link on it.
if(NOT ZEQ_FUZZ)
  zeq_test(stackhci_power_tests
    SOURCES tests/stackhci_power_test.cpp ${STACK_ON_BUS_SUPPORT}
            ${PROJECT_SOURCE_DIR}/platform/usb/tests/hci_over_usb.cpp
    LIBS btstack zequsb_testing LABEL integration TIMEOUT 300 PROCESS_PER_TEST)
endif()

# A flash update on an adapter without firmware: it comes back, the host adds it again, the stack
# starts on it anew; in process, with the system host's adapter.
if(NOT ZEQ_FUZZ)
  zeq_test(stackhci_flash_tests
    SOURCES tests/stackhci_flash_test.cpp ${STACK_ON_BUS_SUPPORT}
            ${PROJECT_SOURCE_DIR}/platform/syshost/adapter.cpp
    LIBS btstack zequsb zeqradio LABEL integration)
endif()
