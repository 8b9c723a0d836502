// BT_MANUFACTURER_REQ.
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/msg_interface.h"

void Bt_ManufacturerReq(BtMsgRecord*) {}
