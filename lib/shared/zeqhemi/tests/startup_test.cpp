// A program that links the library without being an MFC program (the main client, the PAN
// application): the library's start-up registers it in the program's resource chain, needs no
// application object and makes no window.
#include <gtest/gtest.h>

#include "platform/mfc/module_state.h"
#include "platform/ui/winuser.h"

namespace {

TEST(Startup, RegistersInTheProgramsChainAndMakesNoWindow) {
    const HMODULE library = GetModuleHandleA("zeqhemi");
    ASSERT_NE(library, nullptr);
    int links = 0;
    for (const CDynLinkLibrary* link : AfxGetAppModuleState()->Libraries()) {
        links += link->m_hModule == library && link->m_hResource == library;
    }
    EXPECT_EQ(links, 1);
    EXPECT_EQ(FindWindowA(nullptr, nullptr), nullptr);
}

}  // namespace
