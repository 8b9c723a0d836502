// The dispatch of application messages by command and subcommand.
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"

namespace {

using Handler = void (*)(BtMsgRecord* record);

struct Route {
    uint8_t Command;
    Handler Req;
    Handler Resp;
};

// BT_REGISTER, BT_RELEASE, RESET_B3 and every pair not listed are consumed without effect.
constexpr Route kRoutes[] = {
    {BT_CONNECT, Plci_ConnectReq, Plci_ConnectResp},
    {BT_CONNECT_ACTIVE, nullptr, Plci_ConnectActiveResp},
    {BT_DISCONNECT, Plci_DisconnectReq, Plci_DisconnectResp},
    {BT_LISTEN, Bt_ListenReq, nullptr},
    {BT_FACILITY, Bt_FacilityReq, Bt_FacilityResp},
    {BT_CONNECT_B3, Bt_ConnectB3Req, Bt_ConnectB3Resp},
    {BT_CONNECT_B3_ACTIVE, nullptr, Bt_ConnectB3ActiveResp},
    {BT_DISCONNECT_B3, Bt_DisconnectB3Req, Bt_DisconnectB3Resp},
    {BT_DATA_B3, Bt_DataB3Req, Bt_DataB3Resp},
    {BT_MANUFACTURER, Bt_ManufacturerReq, nullptr},
};

}  // namespace

void Bt_DispatchMessage(BtMsgRecord* record) {
    for (const Route& route : kRoutes) {
        if (route.Command != record->Command) {
            continue;
        }
        const Handler handler = record->Subcommand == BT_REQ    ? route.Req
                                : record->Subcommand == BT_RESP ? route.Resp
                                                                : nullptr;
        if (handler != nullptr) {
            handler(record);
        }
        return;
    }
}
