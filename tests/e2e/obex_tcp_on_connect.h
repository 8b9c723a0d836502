#pragma once
// openobex's obex_tcp receiver, started when the first client connects. obex_tcp listens on the
// OBEX port 650 and gives up, ending with status 0, when no connection comes within 10 s: longer
// than a loaded machine may take to start the program that pushes. So the client connects to a
// port of this listener on 127.0.0.1 instead; its first connection starts obex_tcp in the folder,
// is joined to it on 127.0.0.1:650 once it listens, and the bytes are carried both ways until
// both sides have ended. The network must be the test's own (port 650 needs root).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/tests/piped_process.h"

namespace zeq::e2e::test {

class ObexTcpOnConnect {
public:
    explicit ObexTcpOnConnect(std::filesystem::path folder);
    ~ObexTcpOnConnect();
    ObexTcpOnConnect(const ObexTcpOnConnect&) = delete;
    ObexTcpOnConnect& operator=(const ObexTcpOnConnect&) = delete;

    // The port on 127.0.0.1 that the client is to connect to; 0 when none could be opened.
    int Port() const { return m_port; }
    // Once the connection has ended both ways (waited for at most the bound): obex_tcp's exit
    // status; -1 when it did not end in time or never started (Why tells).
    int Wait(std::chrono::seconds bound);
    // What went wrong on the way, and what obex_tcp printed, once Wait has returned.
    std::string Why() const { return m_why; }

private:
    void Serve();
    int JoinReceiver();  // a connection to obex_tcp on 127.0.0.1:650, or -1

    std::filesystem::path m_folder;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};  // Wait gave up: the thread ends
    std::atomic<bool> m_done{false};  // the thread has nothing more to do
    std::unique_ptr<zeq::test::PipedProcess> m_receiver;
    std::string m_why;
    std::thread m_thread;
};

}  // namespace zeq::e2e::test
