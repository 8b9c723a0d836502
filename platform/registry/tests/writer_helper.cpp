// A second process writing to a hive, for the tests of concurrent and killed writers.
//   registry_writer concurrent HIVE ID COUNT   COUNT keys and values of its own, one commit each
//   registry_writer loop HIVE                  rewrites two values and one key together, forever;
//                                              prints "ready" after its third commit
//   registry_writer host ROOT COUNT PHASES     the machine opened as the system host opens it
//                                              (its set-up, the root devices and the kernel's
//                                              registry calls each through a Registry of their
//                                              own); sets COUNT values of HKLM\SOFTWARE\Confirmed,
//                                              printing each number once its commit returned,
//                                              and waits for a line on its standard input after
//                                              each of PHASES parts and at the end
//   registry_writer read ROOT                  reads HKLM\SOFTWARE of the machine once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/base/codepage.h"
#include "platform/base/machine.h"

namespace {

using namespace zeq::reg;
using zeq::Utf8ToUtf16;

std::vector<uint8_t> Record(uint32_t n) {
    // Big enough to span pages, so that a torn write would show.
    std::vector<uint8_t> data(6000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(n + i);
    }
    data[0] = uint8_t(n), data[1] = uint8_t(n >> 8), data[2] = uint8_t(n >> 16), data[3] = uint8_t(n >> 24);
    return data;
}

int Concurrent(Hive& hive, const std::string& id, int count) {
    CreateResult shared;
    if (hive.CreateKey(hive.Root(), u"Shared", {}, shared) != Status::Ok) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const std::u16string name = Utf8ToUtf16("w" + id + "-" + std::to_string(i));
        CreateResult key;
        Status status = hive.CreateKey(shared.key, Utf8ToUtf16("w" + id + "\\k" + std::to_string(i)), {}, key);
        if (status == Status::Ok) {
            status = hive.SetValue(shared.key, name, kRegBinary, Record(i));
        }
        if (status != Status::Ok) {
            std::fprintf(stderr, "writer %s: %s\n", id.c_str(), StatusName(status));
            return 1;
        }
    }
    return 0;
}

constexpr uint32_t kReadyAfter = 3;  // commits before the loop says "ready"

int Loop(Hive& hive) {
    CreateResult torn;
    if (hive.CreateKey(hive.Root(), u"Torn", {}, torn) != Status::Ok) {
        return 1;
    }
    for (uint32_t n = 1;; ++n) {
        const Status status = hive.Batch([&] {
            const std::vector<uint8_t> record = Record(n);
            CreateResult key;
            KeyId previous = 0;
            Status s = hive.SetValue(torn.key, u"a", kRegBinary, record);
            if (s == Status::Ok) {
                s = hive.CreateKey(torn.key, Utf8ToUtf16("k" + std::to_string(n)), {}, key);
            }
            if (s == Status::Ok && n > 1 &&
                hive.OpenKey(torn.key, Utf8ToUtf16("k" + std::to_string(n - 1)), Access{}, previous) ==
                    Status::Ok) {
                s = hive.DeleteKey(previous);
            }
            return s == Status::Ok ? hive.SetValue(torn.key, u"b", kRegBinary, record) : s;
        });
        if (status != Status::Ok) {
            return 1;
        }
        if (n == kReadyAfter) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}

bool AwaitLine() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

int Host(const std::string& root, int count, int phases) {
    zeq::SetMachineRoot(root);
    if (!EnsureMachine()) {
        return 1;
    }
    Registry setUp(root), rootDevices(root), kernel(root);
    std::shared_ptr<Hive> hives[3];
    if (setUp.StartRun() != Status::Ok || setUp.Machine(hives[0]) != Status::Ok ||
        rootDevices.Machine(hives[1]) != Status::Ok || kernel.Machine(hives[2]) != Status::Ok) {
        return 1;
    }
    CreateResult key;
    if (hives[0]->CreateKey(hives[0]->Root(), u"SOFTWARE\\Confirmed", {}, key) != Status::Ok) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        Hive& hive = *hives[i % 3];
        if (hive.SetValue(key.key, Utf8ToUtf16("v" + std::to_string(i)), kRegDword,
                          std::vector<uint8_t>{uint8_t(i), uint8_t(i >> 8), 0, 0}) != Status::Ok) {
            return 1;
        }
        std::printf("%d\n", i + 1);
        std::fflush(stdout);
        if ((i + 1) % (count / phases) == 0 && !AwaitLine()) {
            return 1;
        }
    }
    return 0;
}

int Read(const std::string& root) {
    Registry registry(root);
    std::shared_ptr<Hive> hive;
    KeyId key = 0;
    KeyInfo info;
    return registry.Machine(hive) == Status::Ok &&
                   hive->OpenKey(hive->Root(), u"SOFTWARE", Access{}, key) == Status::Ok &&
                   hive->QueryKeyInfo(key, info) == Status::Ok
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "host" && argc == 5 && std::atoi(argv[4]) > 0) {
        return Host(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "read") {
        return Read(argv[2]);
    }
    std::shared_ptr<Hive> hive;
    if (Hive::Open(argv[2], MachineRootSecurity(), 1, hive) != Status::Ok) {
        return 1;
    }
    if (mode == "concurrent" && argc == 5) {
        return Concurrent(*hive, argv[3], std::atoi(argv[4]));
    }
    if (mode == "loop") {
        return Loop(*hive);
    }
    return 2;
}
