// Devices arriving and going while programs are registered for their class: arrivals from the
// PnP thread, query-remove with and without a veto, removal without a query, the thread's life,
// and the same events through a service's control handler.
#include "lib/access/tests/xpli_recorder.h"
#include "platform/win32/dbt.h"

namespace zeq::xpli::test {
namespace {

// Adds and removes devices through the test driver while recorders listen, and checks who hears of
// what. A registration is told of present and new devices from a thread of the library or, once a
// service is set, through that service's control handler. Count's flag separates the events that
// name an application (true) from the device-wide ones (false). A callback's answer can veto a
// removal that comes with a query; a removal without one is just reported. Arrivals and removals
// are reported apart from the test's own thread, so the tests wait for them with Arrived or
// Eventually.
class XpliPnpTest : public HostFixture {
protected:
    XpliApplication* Register(XpliDevice* device, XpliRegistration* registration) {
        XpliApplication* application = nullptr;
        EXPECT_EQ(XPLI_REGISTER2(device, registration, 1024, 1, 2, 128, nullptr, &application), 0u);
        return application;
    }
    // Probes with a query that has to reach the device. The pointer may be that of a device
    // already gone: the library then answers with an error.
    static bool Usable(XpliDevice* device) {
        char text[64];
        return XPLI_GET_MANUFACTURER(device, text) == 0;
    }
};

TEST_F(XpliPnpTest, PresentAndArrivingDevicesArriveOnThePnpThread) {
    const uint32_t present = AddDevice(kClassStackDevice);
    Recorder recorder;
    Watch watch(recorder);
    XpliRegistration* registration = watch.get();
    ASSERT_NE(registration, nullptr);
    XpliDevice* first = recorder.Arrived(0);
    ASSERT_NE(first, nullptr);
    const uint32_t later = AddDevice(kClassStackDevice);
    XpliDevice* second = recorder.Arrived(1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (const Seen& seen : recorder.Events()) {
        EXPECT_EQ(seen.application, nullptr);  // arrivals are device-wide
        EXPECT_EQ(seen.registration, registration);
        EXPECT_NE(seen.thread, GetCurrentThreadId());
    }
    EXPECT_TRUE(Usable(first) && Usable(second));
    // The host is shared by the whole suite, so a device left behind would also arrive at the
    // recorders of the tests that follow.
    RemoveDevice(present, true);
    RemoveDevice(later, true);
}

TEST_F(XpliPnpTest, QueryRemoveAsksEveryoneAndAVetoKeepsTheDevice) {
    const uint32_t number = AddDevice(kClassStackDevice);
    Recorder recorder;
    Watch watch(recorder);
    XpliDevice* device = recorder.Arrived();
    ASSERT_NE(device, nullptr);
    XpliApplication* application = Register(device, watch.get());

    recorder.Clear();
    recorder.removeAnswer = 0;
    // The answer 0 is a veto. The query is settled while RemoveDevice runs, so its two callbacks,
    // one for the application and one for the registration, can be counted right after it without
    // polling.
    EXPECT_NE(RemoveDevice(number, false), ERROR_SUCCESS);
    EXPECT_EQ(recorder.Count(enXPLI_PNP_DEV_REMOVE_REQUEST, true), 1u);
    EXPECT_EQ(recorder.Count(enXPLI_PNP_DEV_REMOVE_REQUEST, false), 1u);
    EXPECT_EQ(recorder.Count(enXPLI_PNP_DEV_REMOVED, false), 0u);
    EXPECT_TRUE(Usable(device));
    EXPECT_EQ(XPLI_PUT_MESSAGE(application, std::vector<uint8_t>{8, 0, 0, 0, 5, 0x80, 0, 0}.data()), 0u);

    // Agreed: the application is released by its callback, the device goes: removed once per
    // registration (the released application is no longer asked).
    recorder.Clear();
    recorder.removeAnswer = 1;
    EXPECT_EQ(RemoveDevice(number, false), ERROR_SUCCESS);
    // The report of the removal may come after RemoveDevice has returned, so it is polled for; the
    // counts below are compared once it is there.
    EXPECT_TRUE(Eventually([&] { return recorder.Count(enXPLI_PNP_DEV_REMOVED, false) == 1; }));
    EXPECT_EQ(recorder.Count(enXPLI_PNP_DEV_REMOVE_REQUEST, true), 1u);
    EXPECT_EQ(recorder.Count(enXPLI_PNP_DEV_REMOVED, true), 0u);
    EXPECT_FALSE(Usable(device));
    EXPECT_EQ(XPLI_RELEASE(application), 0x1101u);  // the callback released it
}

TEST_F(XpliPnpTest, ARegistrationMadeAfterTheArrivalHearsOfThePresentDeviceToo) {
    const uint32_t number = AddDevice(kClassStackDevice);
    Recorder first;
    Recorder second;
    // Locals are destroyed in reverse order, so a Watch declared after its Recorder ends before
    // the Recorder does.
    Watch watchFirst(first);
    XpliDevice* device = first.Arrived();
    ASSERT_NE(device, nullptr);
    Watch watchSecond(second);
    EXPECT_EQ(second.Arrived(), device);
    EXPECT_EQ(first.Count(enXPLI_PNP_DEV_ARRIVAL, false), 1u) << "the first is not told again";
    EXPECT_EQ(RemoveDevice(number, true), ERROR_SUCCESS);
}

TEST_F(XpliPnpTest, ADeviceGoneWithoutAQueryIsRemovedOncePerRegistration) {
    const uint32_t number = AddDevice(kClassStackDevice);
    Recorder mine;
    Recorder other;
    Watch registration(mine);
    Watch second(other);
    XpliDevice* device = mine.Arrived();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(other.Arrived(), device);
    XpliApplication* application = Register(device, registration.get());

    EXPECT_EQ(RemoveDevice(number, true), ERROR_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return other.Count(enXPLI_PNP_DEV_REMOVED, false) == 1; }));
    EXPECT_TRUE(Eventually([&] { return mine.Count(enXPLI_PNP_DEV_REMOVED, false) == 1; }));
    // Checked without polling, so the application has to be told before the device-wide report
    // awaited above. Three reports come in all: two to mine, for its application and its
    // registration, and one to other, which has no application.
    EXPECT_EQ(mine.Count(enXPLI_PNP_DEV_REMOVED, true), 1u);  // its application
    EXPECT_EQ(other.Count(enXPLI_PNP_DEV_REMOVED, true), 0u);
    EXPECT_EQ(mine.Count(enXPLI_PNP_DEV_REMOVE_REQUEST, false) + other.Count(enXPLI_PNP_DEV_REMOVE_REQUEST, false), 0u);
    // Removed: no registration, no query.
    XpliApplication* refused = nullptr;
    EXPECT_EQ(XPLI_REGISTER2(device, registration.get(), 1024, 1, 2, 128, nullptr, &refused), 0x1101u);
    EXPECT_FALSE(Usable(device));
    // No callback released the application this time, so it outlives its device and the program
    // still has to release it.
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
}

TEST_F(XpliPnpTest, ThePnpThreadEndsWithTheLastRegistrationAndANewOneStartsAgain) {
    const uint32_t number = AddDevice(kClassStackDevice);
    Recorder before;
    XpliRegistration* registration = XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &before);
    ASSERT_NE(before.Arrived(), nullptr);
    XPLI_PNP_REMOVE_IF_GUID(registration);
    XPLI_PNP_REMOVE_IF_GUID(registration);  // gone: nothing happens

    Recorder after;
    registration = XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &after);
    ASSERT_NE(registration, nullptr);
    ASSERT_EQ(after.Arrived(), before.Arrived());  // the device object stays with the library
    // A thread that had lived on past the last registration would show the same id in both
    // recorders.
    EXPECT_NE(after.Events()[0].thread, before.Events()[0].thread);
    // The new thread watches again: a removal reaches it.
    EXPECT_EQ(RemoveDevice(number, true), ERROR_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return after.Count(enXPLI_PNP_DEV_REMOVED, false) == 1; }));
    EXPECT_EQ(before.Count(enXPLI_PNP_DEV_REMOVED, false), 0u);
    XPLI_PNP_REMOVE_IF_GUID(registration);
}

TEST_F(XpliPnpTest, ArgumentsAndTheInterfaceTable) {
    Recorder recorder;
    EXPECT_EQ(XPLI_PNP_ADD_IF_GUID(nullptr, Recorder::Callback, &recorder), nullptr);
    EXPECT_EQ(XPLI_PNP_ADD_IF_GUID(&StackClass(), nullptr, &recorder), nullptr);
    const struct {
        int id;
        uint32_t data1;  // 0: no GUID
    } cases[] = {{0, 0}, {1, 0x4CB48F9C}, {2, 0xD535242D}, {3, 0x532A5E9A}, {4, 0x8378A319},
                 {5, 0x58286CAD}, {6, 0}, {-1, 0}};
    // The ids 1 to 5 have a GUID; 0, 6 and -1 lie just outside and have to give null, which the
    // comparison below turns into 0.
    for (const auto& c : cases) {
        const GUID* guid = XPLI_PNP_ID_TO_GUID(c.id);
        EXPECT_EQ(guid != nullptr ? guid->Data1 : 0u, c.data1) << c.id;
    }
}

// The service's extended control handler passes device events on, as the stack service does.
struct ServiceHandler {
    static DWORD WINAPI Handle(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
        auto* self = static_cast<ServiceHandler*>(context);
        // The library's answer goes back to the system unchanged, since for a query it decides
        // whether the device may go.
        const DWORD answer = XPLI_SERVICE_HANDLER(control, eventType, eventData, context);
        if (eventType == DBT_DEVICEQUERYREMOVE) {
            self->queryAnswers.push_back(answer);
        }
        return answer;
    }
    std::vector<DWORD> queryAnswers;
};

TEST_F(XpliPnpTest, AServiceHandlerReceivesTheEventsInPlaceOfTheWindow) {
    ServiceHandler handler;
    SERVICE_STATUS_HANDLE service = RegisterServiceCtrlHandlerExA("ZeqBTService", ServiceHandler::Handle, &handler);
    ASSERT_NE(service, nullptr);
    // Set before the Watch is made, so that the registration takes its events from the service
    // from the start.
    EXPECT_TRUE(XPLI_SET_SERVICE(service));
    EXPECT_FALSE(XPLI_SET_SERVICE(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x77)));  // the first stays

    Recorder recorder;
    Watch watch(recorder);
    const uint32_t number = AddDevice(kClassStackDevice);  // arrives through the service
    XpliDevice* device = recorder.Arrived();
    ASSERT_NE(device, nullptr);
    Register(device, watch.get());

    recorder.removeAnswer = 0;
    EXPECT_NE(RemoveDevice(number, false), ERROR_SUCCESS);
    recorder.removeAnswer = 1;
    EXPECT_EQ(RemoveDevice(number, false), ERROR_SUCCESS);
    // The two answers run in opposite senses: a recorder's 0 is a veto, which the handler returns
    // as a nonzero 1, and the recorder's 1 agrees, which becomes 0.
    EXPECT_EQ(handler.queryAnswers, (std::vector<DWORD>{1, 0}));  // refused, then allowed
    EXPECT_TRUE(Eventually([&] { return recorder.Count(enXPLI_PNP_DEV_REMOVED, false) == 1; }));
    // Controls other than device events are not the library's.
    EXPECT_EQ(XPLI_SERVICE_HANDLER(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace zeq::xpli::test
