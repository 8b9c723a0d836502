// X key symbols to virtual keys.
#include "platform/ui/x11/x11_keys.h"

#include <X11/keysym.h>

#include <utility>

namespace zeq::ui {
namespace {

// Virtual keys (Windows' numbering) for the keys that have no name of their own in winuser.h.
constexpr uint8_t kInsert = 0x2D;
// The numeric pad's digits run from here to 0x69, just below kMultiply.
constexpr uint8_t kNumpad0 = 0x60;
constexpr uint8_t kMultiply = 0x6A;
constexpr uint8_t kAdd = 0x6B;
constexpr uint8_t kSubtract = 0x6D;
constexpr uint8_t kDecimal = 0x6E;
constexpr uint8_t kDivide = 0x6F;
constexpr uint8_t kF1 = 0x70;

// Keys whose symbols and virtual keys follow no common run, so each needs its own pair. Several
// symbols may lead to one virtual key: left and right Shift both give 0x10, and XK_ISO_Left_Tab,
// which X commonly reports for Tab with Shift held, gives the 0x09 of plain Tab.
constexpr std::pair<unsigned long, uint8_t> kNamed[] = {
    {XK_BackSpace, 0x08},   {XK_Tab, 0x09},         {XK_ISO_Left_Tab, 0x09},  {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D},    {XK_Shift_L, 0x10},     {XK_Shift_R, 0x10},       {XK_Control_L, 0x11},
    {XK_Control_R, 0x11},   {XK_Alt_L, 0x12},       {XK_Alt_R, 0x12},         {XK_Meta_L, 0x12},
    {XK_Meta_R, 0x12},      {XK_Caps_Lock, 0x14},   {XK_Escape, 0x1B},        {XK_space, 0x20},
    {XK_Prior, 0x21},       {XK_Next, 0x22},        {XK_End, 0x23},           {XK_Home, 0x24},
    {XK_Left, 0x25},        {XK_Up, 0x26},          {XK_Right, 0x27},         {XK_Down, 0x28},
    {XK_Insert, kInsert},   {XK_Delete, 0x2E},      {XK_Menu, 0x5D},          {XK_KP_Multiply, kMultiply},
    {XK_KP_Add, kAdd},      {XK_KP_Subtract, kSubtract}, {XK_KP_Decimal, kDecimal},
    {XK_KP_Divide, kDivide},
    {XK_semicolon, 0xBA},   {XK_equal, 0xBB},       {XK_comma, 0xBC},         {XK_minus, 0xBD},
    {XK_period, 0xBE},      {XK_slash, 0xBF},       {XK_grave, 0xC0},         {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},   {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
};

}  // namespace

// Handles the contiguous runs by arithmetic first, then searches kNamed from front to back.
uint8_t VirtualKeyOfKeySym(unsigned long keySym) {
    if (keySym >= XK_a && keySym <= XK_z) {
        return static_cast<uint8_t>('A' + (keySym - XK_a));
    }
    // Both cases meet in one virtual key, the capital's ASCII code: XK_c and XK_C both give 0x43.
    if (keySym >= XK_A && keySym <= XK_Z) {
        return static_cast<uint8_t>('A' + (keySym - XK_A));
    }
    if (keySym >= XK_0 && keySym <= XK_9) {
        return static_cast<uint8_t>('0' + (keySym - XK_0));
    }
    // The pad's digits stay distinct from the main row: XK_KP_7 gives 0x67, XK_7 gives 0x37.
    if (keySym >= XK_KP_0 && keySym <= XK_KP_9) {
        return static_cast<uint8_t>(kNumpad0 + (keySym - XK_KP_0));
    }
    // XK_F1 to XK_F24 are consecutive, so XK_F5 gives 0x74 and XK_F24 gives 0x87.
    if (keySym >= XK_F1 && keySym <= XK_F24) {
        return static_cast<uint8_t>(kF1 + (keySym - XK_F1));
    }
    for (const auto& [sym, vk] : kNamed) {
        if (sym == keySym) {
            return vk;
        }
    }
    return 0;
}

}  // namespace zeq::ui
