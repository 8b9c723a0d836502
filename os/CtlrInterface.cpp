// The registration table of the hardware controller.
#include "os/CtlrInterface.h"

namespace {

CCtlrInterface* g_registered = nullptr;  // index 0, the one controller of this driver

}  // namespace

CCtlrInterface::~CCtlrInterface() {
    if (m_index == 0 && g_registered == this) {
        g_registered = nullptr;
    }
}

VOID CCtlrInterface::Register(LONG index) {
    m_index = index;
    if (index == 0) {
        g_registered = this;
    }
}

CCtlrInterface* CtlrInterfaceByIndex(LONG index) {
    return index == 0 ? g_registered : nullptr;
}
