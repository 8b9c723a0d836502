#include "drivers/stack/hm/bdaddr.h"

#include <cstdio>

#include "platform/base/byteorder.h"

bool BdAddr_Equal(const BdAddr& a, const BdAddr& b) {
    for (size_t i = 0; i < sizeof(BdAddr); i += 2) {
        if (zeq::ReadLe16(a.b + i) != zeq::ReadLe16(b.b + i)) {
            return false;
        }
    }
    return true;
}

void BdAddr_Format(const BdAddr& a, char text[BDADDR_TEXT_SIZE]) {
    std::snprintf(text, BDADDR_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", a.b[5], a.b[4], a.b[3],
                  a.b[2], a.b[1], a.b[0]);
}
