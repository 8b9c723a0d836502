// The library as an extension library: its bitmap found through the resource chain of a program
// that lacks it, and through InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL in a regular library's
// own chain.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "lib/shared/zeqhemi/extension.h"
#include "platform/mfc/afxwin.h"

namespace {

const LPCSTR kCheckBitmap = MAKEINTRESOURCEA(2000);

TEST(Extension, TheProgramFindsTheLibrarysBitmapThroughItsChain) {
    const HMODULE library = GetModuleHandleA("zeqhemi");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(FindResourceA(AfxGetResourceHandle(), kCheckBitmap, RT_BITMAP), nullptr);  // not the program's
    EXPECT_EQ(AfxFindResourceHandle(kCheckBitmap, RT_BITMAP), library);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(2000));
    BITMAP info{};
    ASSERT_NE(bitmap.GetBitmap(&info), 0);
    EXPECT_EQ(info.bmWidth, 64);
    EXPECT_EQ(info.bmHeight, 16);
    // Its own resources still come first.
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(310), RT_BITMAP), AfxGetResourceHandle());
}

TEST(Extension, ARegularLibraryAddsItToItsOwnChain) {
    const size_t programLinks = AfxGetAppModuleState()->Libraries().size();
    {
        AFX_MODULE_STATE regular(AfxGetInstanceHandle());
        AFX_MANAGE_STATE(&regular);
        EXPECT_EQ(AfxFindResourceHandle(kCheckBitmap, RT_BITMAP), nullptr);
        const auto init = reinterpret_cast<CDynLinkLibrary* (*)()>(
            GetProcAddress(GetModuleHandleA("zeqhemi"), "InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL"));
        ASSERT_NE(init, nullptr);
        CDynLinkLibrary* link = init();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->m_pModuleState, &regular);
        EXPECT_EQ(AfxFindResourceHandle(kCheckBitmap, RT_BITMAP), GetModuleHandleA("zeqhemi"));
    }  // the regular library's state deletes its link
    EXPECT_EQ(AfxGetAppModuleState()->Libraries().size(), programLinks);
    EXPECT_EQ(AfxFindResourceHandle(kCheckBitmap, RT_BITMAP), GetModuleHandleA("zeqhemi"));
}

TEST(Extension, TheClassesAreExportedFromTheSharedObject) {
    void* library = ::dlopen("libzeqhemi.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const char* symbol : {"_ZTV18CListCtrlWithCheck", "_ZTV13CToolBar2Ctrl", "_ZN7CListpp6InsertEP9CListlinkPv",
                               "_ZN13CToolBar2Ctrl11LoadToolBarEj", "_ZN18CListCtrlWithCheck8SetCheckEibbb"}) {
        EXPECT_NE(::dlsym(library, symbol), nullptr) << symbol;
    }
    ::dlclose(library);
}

}  // namespace
