#pragma once
// CBtServiceManager: the manager with its mailbox: the service end of the channel opened and
// closed, and every record from the client routed by its Type.
#include "service/ConnectionManager.h"

class CBtServiceManager : public CConnectionManager {
public:
    CBtServiceManager() = default;
    ~CBtServiceManager() override;

    virtual bool OpenChannel();
    // Tells an attached client that the service closes, then closes the channel.
    virtual BOOL CloseChannel();
    // Records that do not pass the gate (a Type and its length) are ignored.
    virtual void RouteRecord(const PipePaket* record);
};
