/*
 * Turns the text of a dialog resource into a DialogTemplate and converts its dialog units to
 * pixels. LoadDialogTemplate fetches the resource bytes and hands them to ParseDialogTemplate,
 * which walks the lines and passes each one that is not blank to ParseStatement; the keyword there
 * picks the parser for the rest. One statement that fails rejects the whole template, so callers
 * never see a half-filled one. Pixel sizes come in two steps: DialogBaseUnits derives the base
 * from the font and the screen's dpi, and DialogUnitsToPixels scales rectangles by it. The name
 * table behind TemplateConstant is the only shared state and does not change once built.
 */
#include "platform/ui/dialog_template.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/base/trace.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/template_text.h"

namespace zeq::ui {
namespace {

const TraceTag kDialogTemplateTag("ui.dialogs");

// The # operator takes the name as it is spelled here, before macro expansion, so the key is the
// constant's name and not its number. The cast gives signed and unsigned constants one value type.
#define ZEQ_NAMED(name) {#name, static_cast<DWORD>(name)}
const std::map<std::string_view, DWORD>& Constants() {
    // Built on the first call and never deleted, so lookups still work while other static objects
    // are destroyed at exit. The string_view keys point at string literals, which live as long as
    // the program.
    static const auto* table = new std::map<std::string_view, DWORD>{
        ZEQ_NAMED(WS_OVERLAPPED), ZEQ_NAMED(WS_POPUP), ZEQ_NAMED(WS_CHILD),
        ZEQ_NAMED(WS_MINIMIZE), ZEQ_NAMED(WS_VISIBLE), ZEQ_NAMED(WS_DISABLED),
        ZEQ_NAMED(WS_CLIPSIBLINGS), ZEQ_NAMED(WS_CLIPCHILDREN), ZEQ_NAMED(WS_MAXIMIZE),
        ZEQ_NAMED(WS_CAPTION), ZEQ_NAMED(WS_BORDER), ZEQ_NAMED(WS_DLGFRAME),
        ZEQ_NAMED(WS_VSCROLL), ZEQ_NAMED(WS_HSCROLL), ZEQ_NAMED(WS_SYSMENU),
        ZEQ_NAMED(WS_THICKFRAME), ZEQ_NAMED(WS_GROUP), ZEQ_NAMED(WS_TABSTOP),
        ZEQ_NAMED(WS_MINIMIZEBOX), ZEQ_NAMED(WS_MAXIMIZEBOX), ZEQ_NAMED(WS_OVERLAPPEDWINDOW),
        ZEQ_NAMED(WS_EX_DLGMODALFRAME), ZEQ_NAMED(WS_EX_NOPARENTNOTIFY), ZEQ_NAMED(WS_EX_TOPMOST),
        ZEQ_NAMED(WS_EX_TRANSPARENT), ZEQ_NAMED(WS_EX_TOOLWINDOW), ZEQ_NAMED(WS_EX_WINDOWEDGE),
        ZEQ_NAMED(WS_EX_CLIENTEDGE), ZEQ_NAMED(WS_EX_CONTEXTHELP), ZEQ_NAMED(WS_EX_CONTROLPARENT),
        ZEQ_NAMED(WS_EX_STATICEDGE), ZEQ_NAMED(WS_EX_APPWINDOW),
        ZEQ_NAMED(DS_ABSALIGN), ZEQ_NAMED(DS_SYSMODAL), ZEQ_NAMED(DS_3DLOOK), ZEQ_NAMED(DS_FIXEDSYS),
        ZEQ_NAMED(DS_NOFAILCREATE), ZEQ_NAMED(DS_LOCALEDIT), ZEQ_NAMED(DS_SETFONT),
        ZEQ_NAMED(DS_MODALFRAME), ZEQ_NAMED(DS_NOIDLEMSG), ZEQ_NAMED(DS_SETFOREGROUND),
        ZEQ_NAMED(DS_CONTROL), ZEQ_NAMED(DS_CENTER), ZEQ_NAMED(DS_CENTERMOUSE),
        ZEQ_NAMED(DS_CONTEXTHELP),
        ZEQ_NAMED(BS_PUSHBUTTON), ZEQ_NAMED(BS_DEFPUSHBUTTON), ZEQ_NAMED(BS_CHECKBOX),
        ZEQ_NAMED(BS_AUTOCHECKBOX), ZEQ_NAMED(BS_RADIOBUTTON), ZEQ_NAMED(BS_3STATE),
        ZEQ_NAMED(BS_AUTO3STATE), ZEQ_NAMED(BS_GROUPBOX), ZEQ_NAMED(BS_AUTORADIOBUTTON),
        ZEQ_NAMED(BS_OWNERDRAW), ZEQ_NAMED(BS_LEFTTEXT), ZEQ_NAMED(BS_ICON), ZEQ_NAMED(BS_BITMAP),
        ZEQ_NAMED(BS_LEFT), ZEQ_NAMED(BS_RIGHT), ZEQ_NAMED(BS_CENTER), ZEQ_NAMED(BS_TOP),
        ZEQ_NAMED(BS_BOTTOM), ZEQ_NAMED(BS_VCENTER), ZEQ_NAMED(BS_PUSHLIKE),
        ZEQ_NAMED(BS_MULTILINE), ZEQ_NAMED(BS_NOTIFY), ZEQ_NAMED(BS_FLAT),
        ZEQ_NAMED(SS_LEFT), ZEQ_NAMED(SS_CENTER), ZEQ_NAMED(SS_RIGHT), ZEQ_NAMED(SS_ICON),
        ZEQ_NAMED(SS_BLACKRECT), ZEQ_NAMED(SS_GRAYRECT), ZEQ_NAMED(SS_WHITERECT),
        ZEQ_NAMED(SS_BLACKFRAME), ZEQ_NAMED(SS_GRAYFRAME), ZEQ_NAMED(SS_WHITEFRAME),
        ZEQ_NAMED(SS_SIMPLE), ZEQ_NAMED(SS_LEFTNOWORDWRAP), ZEQ_NAMED(SS_OWNERDRAW),
        ZEQ_NAMED(SS_BITMAP), ZEQ_NAMED(SS_ETCHEDHORZ), ZEQ_NAMED(SS_ETCHEDVERT),
        ZEQ_NAMED(SS_ETCHEDFRAME), ZEQ_NAMED(SS_NOPREFIX), ZEQ_NAMED(SS_NOTIFY),
        ZEQ_NAMED(SS_CENTERIMAGE), ZEQ_NAMED(SS_REALSIZEIMAGE), ZEQ_NAMED(SS_SUNKEN),
        ZEQ_NAMED(ES_LEFT), ZEQ_NAMED(ES_CENTER), ZEQ_NAMED(ES_RIGHT), ZEQ_NAMED(ES_MULTILINE),
        ZEQ_NAMED(ES_UPPERCASE), ZEQ_NAMED(ES_LOWERCASE), ZEQ_NAMED(ES_PASSWORD),
        ZEQ_NAMED(ES_AUTOVSCROLL), ZEQ_NAMED(ES_AUTOHSCROLL), ZEQ_NAMED(ES_NOHIDESEL),
        ZEQ_NAMED(ES_READONLY), ZEQ_NAMED(ES_WANTRETURN), ZEQ_NAMED(ES_NUMBER),
        ZEQ_NAMED(CBS_SIMPLE), ZEQ_NAMED(CBS_DROPDOWN), ZEQ_NAMED(CBS_DROPDOWNLIST),
        ZEQ_NAMED(CBS_OWNERDRAWFIXED), ZEQ_NAMED(CBS_AUTOHSCROLL), ZEQ_NAMED(CBS_SORT),
        ZEQ_NAMED(CBS_HASSTRINGS), ZEQ_NAMED(CBS_NOINTEGRALHEIGHT),
        ZEQ_NAMED(LBS_NOTIFY), ZEQ_NAMED(LBS_SORT), ZEQ_NAMED(LBS_NOREDRAW),
        ZEQ_NAMED(LBS_MULTIPLESEL), ZEQ_NAMED(LBS_OWNERDRAWFIXED), ZEQ_NAMED(LBS_HASSTRINGS),
        ZEQ_NAMED(LBS_USETABSTOPS), ZEQ_NAMED(LBS_NOINTEGRALHEIGHT),
        ZEQ_NAMED(LBS_WANTKEYBOARDINPUT), ZEQ_NAMED(LBS_EXTENDEDSEL), ZEQ_NAMED(LBS_NOSEL),
        ZEQ_NAMED(LBS_STANDARD),
        ZEQ_NAMED(UDS_WRAP), ZEQ_NAMED(UDS_SETBUDDYINT), ZEQ_NAMED(UDS_ALIGNRIGHT),
        ZEQ_NAMED(UDS_ALIGNLEFT), ZEQ_NAMED(UDS_AUTOBUDDY), ZEQ_NAMED(UDS_ARROWKEYS),
        ZEQ_NAMED(UDS_HORZ), ZEQ_NAMED(UDS_NOTHOUSANDS),
        ZEQ_NAMED(PBS_SMOOTH), ZEQ_NAMED(PBS_VERTICAL),
        ZEQ_NAMED(CCS_TOP), ZEQ_NAMED(CCS_BOTTOM), ZEQ_NAMED(CCS_NORESIZE), ZEQ_NAMED(CCS_NOPARENTALIGN),
        ZEQ_NAMED(CCS_NODIVIDER), ZEQ_NAMED(HDS_BUTTONS), ZEQ_NAMED(HDS_HOTTRACK), ZEQ_NAMED(HDS_FULLDRAG),
        ZEQ_NAMED(LVS_REPORT), ZEQ_NAMED(LVS_SINGLESEL), ZEQ_NAMED(LVS_SHOWSELALWAYS),
        ZEQ_NAMED(LVS_SORTASCENDING), ZEQ_NAMED(LVS_SORTDESCENDING), ZEQ_NAMED(LVS_SHAREIMAGELISTS),
        ZEQ_NAMED(LVS_EDITLABELS), ZEQ_NAMED(LVS_OWNERDRAWFIXED), ZEQ_NAMED(LVS_NOCOLUMNHEADER),
        ZEQ_NAMED(LVS_NOSORTHEADER), ZEQ_NAMED(TVS_HASBUTTONS), ZEQ_NAMED(TVS_HASLINES),
        ZEQ_NAMED(TVS_LINESATROOT), ZEQ_NAMED(TVS_EDITLABELS), ZEQ_NAMED(TVS_DISABLEDRAGDROP),
        ZEQ_NAMED(TVS_SHOWSELALWAYS), ZEQ_NAMED(TVS_NOTOOLTIPS), ZEQ_NAMED(TVS_FULLROWSELECT),
        ZEQ_NAMED(ACS_CENTER), ZEQ_NAMED(ACS_TRANSPARENT), ZEQ_NAMED(ACS_AUTOPLAY), ZEQ_NAMED(ACS_TIMER),
        ZEQ_NAMED(TBSTYLE_TOOLTIPS), ZEQ_NAMED(TBSTYLE_WRAPABLE), ZEQ_NAMED(TBSTYLE_FLAT),
        ZEQ_NAMED(TBSTYLE_LIST), ZEQ_NAMED(TBSTYLE_TRANSPARENT),
        ZEQ_NAMED(IDOK), ZEQ_NAMED(IDCANCEL), ZEQ_NAMED(IDABORT), ZEQ_NAMED(IDRETRY),
        ZEQ_NAMED(IDIGNORE), ZEQ_NAMED(IDYES), ZEQ_NAMED(IDNO), ZEQ_NAMED(IDCLOSE), ZEQ_NAMED(IDHELP),
        {"IDC_STATIC", static_cast<DWORD>(-1)},
        ZEQ_NAMED(MF_STRING), ZEQ_NAMED(MF_GRAYED), ZEQ_NAMED(MF_DISABLED), ZEQ_NAMED(MF_CHECKED),
        ZEQ_NAMED(MF_POPUP), ZEQ_NAMED(MF_SEPARATOR), ZEQ_NAMED(MF_DEFAULT),
        ZEQ_NAMED(MF_MENUBREAK), ZEQ_NAMED(MF_MENUBARBREAK),
        ZEQ_NAMED(FVIRTKEY), ZEQ_NAMED(FNOINVERT), ZEQ_NAMED(FSHIFT), ZEQ_NAMED(FCONTROL), ZEQ_NAMED(FALT),
        ZEQ_NAMED(VK_BACK), ZEQ_NAMED(VK_TAB), ZEQ_NAMED(VK_RETURN), ZEQ_NAMED(VK_ESCAPE), ZEQ_NAMED(VK_SPACE),
        ZEQ_NAMED(VK_DELETE), ZEQ_NAMED(VK_ADD), ZEQ_NAMED(VK_SUBTRACT), ZEQ_NAMED(VK_F1), ZEQ_NAMED(VK_F2),
        ZEQ_NAMED(VK_F3), ZEQ_NAMED(VK_F4), ZEQ_NAMED(VK_F5), ZEQ_NAMED(VK_F6), ZEQ_NAMED(VK_F7),
        ZEQ_NAMED(VK_F8), ZEQ_NAMED(VK_F9), ZEQ_NAMED(VK_F10),
    };
    return *table;
}
#undef ZEQ_NAMED

// DIALOG x, y, cx, cy
bool ParseUnits(TemplateLine& line, RECT& units) {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    // Dialog units are 16-bit values.
    auto inRange = [](int v, int low) { return v >= low && v <= 0x7FFF; };
    // The position may be negative, but the size may not; a size of 0 passes. The checks run left
    // to right, so the ranges are tested only after all four numbers have been read.
    if (!line.Number(x) || !line.Comma() || !line.Number(y) || !line.Comma() || !line.Number(cx) ||
        !line.Comma() || !line.Number(cy) || !inRange(x, -0x8000) || !inRange(y, -0x8000) ||
        !inRange(cx, 0) || !inRange(cy, 0)) {
        return false;
    }
    // Stored as edges, not as a size: 50, 7, 143, 12 becomes left 50, top 7, right 193, bottom 19.
    // The 16-bit limits keep both sums far from overflow.
    units = RECT{x, y, x + cx, y + cy};
    return true;
}

// FONT points, "face"[, weight[, italic]]
bool ParseFont(TemplateLine& line, DialogTemplate& t) {
    int points = 0;
    // Sizes from 1 to 144 points pass. The face is written straight into the template, even when a
    // later part of the statement fails; that does no harm because the caller then drops the
    // template.
    if (!line.Number(points) || points <= 0 || points > 144 || !line.Comma() ||
        !line.String(t.face)) {
        return false;
    }
    t.hasFont = true;
    t.pointSize = points;
    // With no weight given, weight and italic stay as they are: FW_NORMAL and upright unless an
    // earlier FONT statement changed them.
    if (line.AtEnd()) {
        return true;
    }
    int weight = 0;
    int italic = 0;
    if (!line.Comma() || !line.Number(weight)) {
        return false;
    }
    t.weight = weight;
    // Italic can be given only after a weight. A weight alone leaves the local at 0, so the font
    // is upright.
    if (!line.AtEnd() && (!line.Comma() || !line.Number(italic))) {
        return false;
    }
    t.italic = italic != 0;
    return true;
}

// CONTROL "text", id, "class", style, x, y, cx, cy[, exstyle]
bool ParseControl(TemplateLine& line, DialogItem& item) {
    DWORD id = 0;
    DWORD style = 0;
    // The text may be empty, but the class name may not. The style expression is given WS_CHILD |
    // WS_VISIBLE to start from, so a template need not name them.
    if (!line.String(item.text) || !line.Comma() || !line.Expression(id) || !line.Comma() ||
        !line.String(item.className) || item.className.empty() || !line.Comma() ||
        !line.Expression(style, WS_CHILD | WS_VISIBLE) || !line.Comma() ||
        !ParseUnits(line, item.units)) {
        return false;
    }
    // Ids travel as DWORD, so IDC_STATIC is held as 0xFFFFFFFF and becomes -1 again here.
    item.id = static_cast<int>(id);
    // WS_CHILD is put back whatever the expression did with it, so each parsed control is a child
    // window; visibility stays as the template chose.
    item.style = style | WS_CHILD;
    if (!line.AtEnd() && (!line.Comma() || !line.Expression(item.exStyle))) {
        return false;
    }
    return true;
}

// Reads the keyword and its arguments but does not look for leftover text; the caller checks that.
// A repeated DIALOG or CAPTION overwrites the earlier one, while each CONTROL adds an item, in the
// order of the text.
bool ParseStatement(TemplateLine& line, DialogTemplate& t, bool& sized) {
    std::string keyword;
    if (!line.Word(keyword)) {
        return false;
    }
    if (keyword == "DIALOG") {
        sized = true;
        return ParseUnits(line, t.units);
    }
    if (keyword == "STYLE") {
        return line.Expression(t.style);
    }
    if (keyword == "EXSTYLE") {
        return line.Expression(t.exStyle);
    }
    if (keyword == "CAPTION") {
        return line.String(t.caption);
    }
    if (keyword == "FONT") {
        return ParseFont(line, t);
    }
    if (keyword == "CONTROL") {
        // Tested before the control is parsed, so 1024 controls are accepted and one more rejects
        // the whole template.
        if (t.items.size() >= kMaxItems) {
            return false;
        }
        DialogItem item;
        if (!ParseControl(line, item)) {
            return false;
        }
        t.items.push_back(std::move(item));
        return true;
    }
    return false;
}

// Rounds to the nearest whole number, with halves going away from zero, so negative positions
// mirror positive ones: 7 * 6 / 4 is 10.5 and gives 11, and -7 gives -11. The product is taken in
// 64 bits so that it cannot overflow before the division. The denominator must be positive.
LONG MulDivRound(LONG value, LONG numerator, LONG denominator) {
    const int64_t product = static_cast<int64_t>(value) * numerator;
    const int64_t half = denominator / 2;
    return static_cast<LONG>(product >= 0 ? (product + half) / denominator
                                          : -((-product + half) / denominator));
}

}  // namespace

// An unknown name has to be told apart from a known name whose value is 0, such as WS_OVERLAPPED
// or SS_LEFT, hence the optional. Names match exactly, including case.
std::optional<DWORD> TemplateConstant(std::string_view name) {
    const auto& table = Constants();
    auto it = table.find(name);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Statements may come in any order, since nothing is checked across them until the end.
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text) {
    if (text.size() > kMaxTemplate) {
        return std::nullopt;
    }
    DialogTemplate t;
    bool sized = false;
    for (TemplateLines lines(text); lines.Next();) {
        TemplateLine line = lines.Line();
        if (line.AtEnd()) {
            continue;
        }
        // The order matters: ParseStatement moves the line forward, and AtEnd then confirms that
        // nothing is left over after a valid statement.
        if (!ParseStatement(line, t, sized) || !line.AtEnd()) {
            ZEQ_TRACE(kDialogTemplateTag, "dialog template: line %d does not read", lines.Number());
            return std::nullopt;
        }
    }
    // DIALOG is the one required statement, as it alone gives the size; empty text therefore fails
    // here too.
    if (!sized) {
        ZEQ_TRACE(kDialogTemplateTag, "dialog template without DIALOG");
        return std::nullopt;
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE module, LPCSTR name) {
    const std::vector<uint8_t>* data = ResourceData(module, name, RT_DIALOG);
    if (!data) {
        return std::nullopt;
    }
    // The view carries its own length, so the resource needs no terminating zero. The template
    // copies its texts into its own strings and does not refer to the resource afterwards.
    std::optional<DialogTemplate> t = ParseDialogTemplate(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!t) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    return t;
}

// Width and height are rounded separately. A 9-point font at 96 dpi gives 6.75 by 14.625, so 7 x
// 15; without a font, 120 dpi gives 10 x 20.
SIZE DialogBaseUnits(const DialogTemplate& dialog) {
    const int dpi = ScreenDpi();
    if (!dialog.hasFont) {
        return SIZE{MulDivRound(8, dpi, 96), MulDivRound(16, dpi, 96)};
    }
    // 6 x 13 at 8 points: three quarters of the point size wide, thirteen eighths high.
    return SIZE{MulDivRound(dialog.pointSize * 3, dpi, 4 * 96),
                MulDivRound(dialog.pointSize * 13, dpi, 8 * 96)};
}

RECT DialogUnitsToPixels(const RECT& units, SIZE base) {
    // Place and size are mapped each on its own, as the dialog manager always has.
    const LONG x = MulDivRound(units.left, base.cx, 4);
    const LONG y = MulDivRound(units.top, base.cy, 8);
    // A control's pixel size therefore depends only on its unit size, not on where it stands. With
    // a base width of 6, left 1 and right 2 give x = 2 and width 2, so the right edge is 4, while
    // mapping the edge itself would give 3.
    return RECT{x, y, x + MulDivRound(units.right - units.left, base.cx, 4),
                y + MulDivRound(units.bottom - units.top, base.cy, 8)};
}

}  // namespace zeq::ui
