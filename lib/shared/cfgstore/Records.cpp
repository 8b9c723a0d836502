#include "lib/shared/cfgstore/Records.h"

namespace cfgstore {

// Ids 3, 11 and 12 share "PAN" and 8 and 13 "HEADSET": a habitat holds one default per name.
const ProfileNameRow kProfileNameTable[kProfileNameRows] = {
    {0, "?"},          {4, "CIP"},        {2, "SPP"},        {1, "DUN"},        {3, "PAN"},       {5, "CTP"},
    {6, "OBEX-PUSH"},  {14, "OBEX-FTP"},  {15, "OBEX-SYNC"}, {7, "HCRP"},       {8, "HEADSET"},   {9, "FAX"},
    {10, "LAP"},       {11, "PAN"},       {12, "PAN"},       {13, "HEADSET"},
};

const char* ProfileName(uint32_t id) {
    for (const ProfileNameRow& row : kProfileNameTable) {
        if (row.id == id) {
            return row.name;
        }
    }
    return nullptr;
}

}  // namespace cfgstore
