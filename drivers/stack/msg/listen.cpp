// BT_LISTEN_REQ.
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/msg_interface.h"

// Accepts the message without acting on it or confirming it.
void Bt_ListenReq(BtMsgRecord*) {}
