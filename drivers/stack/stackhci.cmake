# stackhci: the stack driver of the USB HCI adapter, the shared object the system host loads for
# the adapter's hardware ID (scripts/setup-machine installs it on a machine).
if(NOT ZEQ_FUZZ)
  zeq_driver(stackhci SOURCES stackhci.cpp LIBS btstack)
endif()
