// mkblockfw FILE: writes the older adapter's firmware file (block_firmware.h), which the stack
// downloads into the adapter from the machine's drive.
#include <cstdio>
#include <fstream>

#include "sim/radio/block_firmware.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkblockfw FILE\n");
        return 2;
    }
    const std::vector<uint8_t> image = zeq::radio::BuildBlockFirmware();
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return file ? 0 : 1;
}
