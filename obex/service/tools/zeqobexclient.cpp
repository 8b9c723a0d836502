// zeqobexclient: a client of the OBEX service's queue for people and tests. Reads commands from
// standard input, one a line, and prints what the service sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "obex/ipc/IpcComm.h"
#include "obex/ipc/ObexMsgBody.h"
#include "obex/ipc/ObexNames.h"
#include "platform/base/byteorder.h"

namespace {

const char kUsage[] =
    "usage: zeqobexclient [OPTION]...\n"
    "Talks to the OBEX service of the machine ($ZEQ_ROOT) through its queue. Reads commands from\n"
    "standard input, one a line, and prints what the service sends.\n"
    "  --queue NAME   the service's queue (default Global\\ZeqObexService_IPC)\n"
    "  -h, --help     this text\n"
    "Commands:\n"
    "  connect              make this process's inbox and announce it\n"
    "  send TYPE [BODY]     an application message: TYPE in decimal, BODY in hexadecimal bytes;\n"
    "                       the word @pid in BODY stands for this process's id (4 bytes)\n"
    "  disconnect           ask the service to end the connection\n"
    "  pid                  print this process's id\n"
    "Printed: \"connected ID\" when the service gave the id, \"sent TYPE\" or \"not sent TYPE\",\n"
    "\"recv TYPE BODY\" (BODY in hexadecimal, \"-\" when empty) for every message of the service,\n"
    "\"confirmed HANDLE ERROR\", \"disconnected\" when the service ended the connection, and\n"
    "\"pid N\". The end of the input ends the connection and the program.\n"
    "Exit codes: 0 done, 1 the service's queue could not be opened, 2 a usage error.\n";

std::mutex g_output;

void Print(const std::string& line) {
    std::lock_guard lock(g_output);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(const BYTE* data, DWORD size) {
    if (size == 0) {
        return "-";
    }
    std::string text;
    char two[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        text += two;
    }
    return text;
}

// The BODY of a send command; false for a word that is neither hexadecimal bytes nor @pid.
bool ParseBody(std::istringstream& words, std::vector<BYTE>& body) {
    std::string word;
    while (words >> word) {
        if (word == "@pid") {
            BYTE pid[4];
            zeq::WriteLe32(pid, GetCurrentProcessId());
            body.insert(body.end(), pid, pid + 4);
            continue;
        }
        if (word.size() % 2 != 0) {
            return false;
        }
        for (size_t i = 0; i < word.size(); i += 2) {
            char* end = nullptr;
            const std::string two = word.substr(i, 2);
            const long value = std::strtol(two.c_str(), &end, 16);
            if (*end != '\0') {
                return false;
            }
            body.push_back(static_cast<BYTE>(value));
        }
    }
    return true;
}

class Client : public CIpcCommClient {
public:
    explicit Client(const char* queue) : CIpcCommClient(queue) {}
    ~Client() override { Close(); }

    void Received(DWORD handle, const BYTE* data, DWORD size) override {
        Confirm(handle, 0);
        DWORD type = 0;
        const BYTE* body = nullptr;
        DWORD bodySize = 0;
        if (SplitObexMessage(data, size, type, body, bodySize)) {
            Print("recv " + std::to_string(type) + " " + Hex(body, bodySize));
        }
    }
    void Confirmed(DWORD handle, DWORD error) override {
        Print("confirmed " + std::to_string(handle) + " " + std::to_string(error));
    }
    void HandleConnectConf(const CIpcMessage& message) override {
        CIpcCommClient::HandleConnectConf(message);
        if (GetClientId() != 0) {
            Print("connected " + std::to_string(GetClientId()));
        }
    }
    void HandleDisconnectConf(const CIpcMessage& message) override {
        const bool had = GetClientId() != 0;
        CIpcCommClient::HandleDisconnectConf(message);
        if (had && GetClientId() == 0) {
            Print("disconnected");
        }
    }
};

void Run(Client& client) {
    DWORD handle = 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "connect") {
            char name[64];
            std::snprintf(name, sizeof name, kObexClientQueueFormat,
                          static_cast<unsigned long>(GetCurrentProcessId()),
                          static_cast<unsigned long>(GetTickCount()));
            if (!client.Connect(name)) {
                Print("not connected");
            }
        } else if (command == "send") {
            DWORD type = 0;
            std::vector<BYTE> message(4);
            if (!(words >> type) || !ParseBody(words, message)) {
                Print("bad command: " + line);
                continue;
            }
            zeq::WriteLe32(message.data(), type);
            const bool sent = client.Send(handle++, message.data(), static_cast<DWORD>(message.size()));
            Print((sent ? "sent " : "not sent ") + std::to_string(type));
        } else if (command == "disconnect") {
            client.Disconnect();
        } else if (command == "pid") {
            Print("pid " + std::to_string(GetCurrentProcessId()));
        } else if (!command.empty()) {
            Print("bad command: " + line);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* queue = kObexServiceQueueName;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc) {
            queue = argv[++i];
            continue;
        }
        std::fprintf(stderr, "zeqobexclient: unknown or incomplete option %s\n%s", argv[i], kUsage);
        return 2;
    }
    try {
        Client client(queue);
        Run(client);
    } catch (DWORD error) {
        std::fprintf(stderr, "zeqobexclient: cannot open the service's queue %s: %s (Win32 error %lu)\n",
                     queue, FormatSystemMessage(error).c_str(), static_cast<unsigned long>(error));
        return 1;
    }
    return 0;
}
