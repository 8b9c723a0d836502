// Fitted texts measured with the window's font once the window base is in use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/BaseDialog.h"
#include "client/WindowTextMeasurer.h"
#include "lib/classlib/FitStr.h"

namespace {

// Compares the widths a measurer reports with widths taken straight from GDI, then checks that
// creating a dialog puts such a measurer in place for fitted texts. SetUp gives a plain window a
// known font, and Extent works out the expected widths from that font without using the measurer.
class MeasurerTest : public testing::Test {
protected:
    void SetUp() override {
        m_window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 120, 20, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        LOGFONTA description{};
        description.lfHeight = -20;
        std::strcpy(description.lfFaceName, "Arial");
        m_font = CreateFontIndirectA(&description);
        SendMessageA(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    }
    void TearDown() override {
        // The window doesn't own a font set by WM_SETFONT, so the test deletes it, after the
        // window that uses it is gone.
        DestroyWindow(m_window);
        DeleteObject(m_font);
    }

    int Extent(LPCSTR text, int weight) const {
        LOGFONTA description{};
        GetObjectA(m_font, sizeof description, &description);
        // Changes the weight alone, so the result differs from the window's font in nothing else.
        description.lfWeight = weight;
        const HFONT font = CreateFontIndirectA(&description);
        const HDC dc = GetDC(m_window);
        const HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
        SelectObject(dc, old);
        ReleaseDC(m_window, dc);
        DeleteObject(font);
        return size.cx;
    }

    HWND m_window = nullptr;
    HFONT m_font = nullptr;
};

TEST_F(MeasurerTest, TheWindowsFontBoldWhenAskedAndItsClientWidth) {
    CWindowTextMeasurer measurer;
    const char text[] = "Headset Audio Gateway";
    // TRUE asks for the normal weight and FALSE for bold.
    EXPECT_EQ(measurer.TextWidth(m_window, text, TRUE), Extent(text, FW_NORMAL));
    EXPECT_EQ(measurer.TextWidth(m_window, text, FALSE), Extent(text, FW_BOLD));
    EXPECT_GT(measurer.TextWidth(m_window, text, FALSE), measurer.TextWidth(m_window, text, TRUE));
    // A popup without a border has a client area as wide as the window.
    EXPECT_EQ(measurer.ClientWidth(m_window), 120);
}

TEST_F(MeasurerTest, TheWindowBaseInstallsItForFittedTexts) {
    CBaseDialog dialog;  // installs the measurer
    CWindowTextMeasurer probe;
    // SetMeasurer returns the measurer it replaces, which is how the installed one is seen. It is
    // put back before the fitting, and before probe goes out of scope.
    CTextMeasurer* installed = CFitStr::SetMeasurer(&probe);
    EXPECT_NE(dynamic_cast<CWindowTextMeasurer*>(installed), nullptr);
    CFitStr::SetMeasurer(installed);

    const char text[] = "Printer, Scanner, Headset, Modem, Network";
    CFitStr fitted(text, 255, m_window, "...", ",");
    const std::string shown = fitted.FitText(TRUE);
    EXPECT_LT(shown.size(), std::strlen(text));
    EXPECT_NE(shown.find("..."), std::string::npos);
    EXPECT_LE(Extent(shown.c_str(), FW_NORMAL), 120);
}

}  // namespace
