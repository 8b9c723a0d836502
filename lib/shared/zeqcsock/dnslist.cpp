// The host's DNS server list: the IPv4 "nameserver" lines of the resolver's configuration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/shared/zeqcsock/zeqcsock.h"

namespace {

constexpr char kResolverFile[] = "/etc/resolv.conf";

// The IPv4 server of a "nameserver" line, in network byte order.
std::optional<in_addr> ServerOf(const std::string& line) {
    std::istringstream words(line);
    std::string keyword;
    std::string address;
    in_addr server{};
    if (!(words >> keyword >> address) || keyword != "nameserver" || inet_pton(AF_INET, address.c_str(), &server) != 1) {
        return std::nullopt;
    }
    return server;
}

std::optional<std::vector<std::string>> ReadLines() {
    std::ifstream file(kResolverFile);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The "nameserver" lines of a comma-separated dotted list; nothing when an entry is no address.
std::optional<std::vector<std::string>> ServerLines(const std::string& list) {
    std::vector<std::string> lines;
    std::istringstream entries(list);
    for (std::string entry; std::getline(entries, entry, ',');) {
        in_addr server{};
        if (inet_pton(AF_INET, entry.c_str(), &server) != 1) {
            return std::nullopt;
        }
        lines.push_back("nameserver " + entry);
    }
    return lines;
}

bool WriteInPlace(const std::string& text) {
    const int fd = open(kResolverFile, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            close(fd);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

}  // namespace

extern "C" {

int dns_getservers(DWORD* servers, int max) {
    const auto lines = ReadLines();
    if (!lines) {
        return -1;
    }
    int count = 0;
    for (const std::string& line : *lines) {
        if (const auto server = ServerOf(line)) {
            if (count < max) {
                servers[count] = ntohl(server->s_addr);
            }
            ++count;
        }
    }
    return count;
}

int dns_setservers(const char* list) {
    const auto servers = ServerLines(list != nullptr ? list : "");
    const auto lines = ReadLines();
    if (!servers || !lines) {
        return -1;
    }
    std::string text;
    bool placed = false;
    const auto place = [&] {
        for (const std::string& server : *servers) {
            text += server + "\n";
        }
        placed = true;
    };
    for (const std::string& line : *lines) {
        if (!ServerOf(line)) {
            text += line + "\n";
        } else if (!placed) {
            place();
        }
    }
    if (!placed) {
        place();
    }
    return WriteInPlace(text) ? 0 : -1;
}

}  // extern "C"
