// Requests of 0 to 4096 bytes into the request server.
#include <algorithm>

#include "pan/pan_requests.h"
#include "pan/tests/pan_test_support.h"

using namespace pan;
using namespace pan::testing;

namespace {

class NoActions : public RequestActions {
public:
    explicit NoActions(const OwnInfo& own) : m_own(own) {}

private:
    void Shutdown() override {}
    bool SetInternet(uint32_t, uint32_t, uint32_t) override { return true; }
    void ResetInternet() override {}
    OwnInfo RefreshOwn() override { return m_own; }
    bool MainLoopStopped() const override { return false; }
    bool ShuttingDown() const override { return false; }

    const OwnInfo& m_own;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FramePath* path = [] {
        auto* p = new FramePath;
        p->Connections.BTConnectionAdd(kPeerBd, 0);
        return p;
    }();
    static NoActions actions(path->Own);
    static PanRequestServer server(path->Table, path->Connections, [](bool) { return path->Own; }, actions);
    static time_t now = 0;
    PipeServRequest request{};
    const size_t n = std::min<size_t>(size, kPipeDataSize);
    std::copy(data, data + n, request.data);
    request.replyLength = 1;
    server.Handle(static_cast<DWORD>(n), &request, ++now);
    path->TakeSent();
    return 0;
}
