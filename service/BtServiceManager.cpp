#include "service/BtServiceManager.h"

CBtServiceManager::~CBtServiceManager() { m_channel.Close(); }

bool CBtServiceManager::OpenChannel() {
    m_channel.SetNames(kPipeBaseName, ".");
    return m_channel.Open(kPipeChannelService, [this](const PipePaket* record) { RouteRecord(record); }) != FALSE;
}

BOOL CBtServiceManager::CloseChannel() {
    if (ClientAttached()) SendServiceStatus(true, false);
    m_channel.Close();
    return TRUE;
}

void CBtServiceManager::RouteRecord(const PipePaket* record) {
    if (!record || !PipePaketIsValid(*record)) return;
    switch (record->header.type) {
    case ID_FUNC_QMSI_CALL_CLIENT: return OnCallClientRequest(*record);
    case ID_FUNC_QMSI_CALL_SERVICE: return OnServiceRequest(*record);
    case ID_FUNC_DATA: OnDataRequest(*record); return;
    default: return;
    }
}
