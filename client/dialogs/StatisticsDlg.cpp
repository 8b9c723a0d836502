// The connection monitor: statistics packets of both ends into the chart and the value labels,
// the time window, the curve choice, the recording and the throughput test.
#include "client/dialogs/StatisticsDlg.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/winuser.h"

namespace {

constexpr UiTextId kTitleText = 160;
constexpr UiTextId kQuantityTexts[] = {164, 165, 166, 167, 168};
constexpr int kStatisticsDlgQuantityLabels[] = {403, 404, 406, 407, 405};
constexpr UiTextId kWindowText = 163;
constexpr UiTextId kNoteText = 332;
constexpr UiTextId kOutgoingText = 171;
constexpr UiTextId kIncomingText = 172;
constexpr UiTextId kOutgoingRunningText = 173;
constexpr UiTextId kIncomingRunningText = 174;
constexpr UiTextId kStartText = 176;
constexpr UiTextId kExitText = 177;
constexpr UiTextId kOpenFailedText = 179;
constexpr UiTextId kLoggingText = 180;
constexpr UiTextId kThroughputText = 169;
constexpr UiTextId kNeedsCipText = 170;
constexpr UiTextId kDetailsText = 161;
constexpr UiTextId kNoDetailsText = 162;
// Space between the details line and the window's lower edge while the details are hidden.
constexpr int kLineMargin = 6;
constexpr int kStatisticsDlgLocalEnd = 444;
constexpr int kStatisticsDlgRemoteEnd = 445;
constexpr int kWindowLabel = 442;
constexpr int kRangeLabel = 443;
constexpr int kLoggingGroup = 453;
constexpr int kThroughputGroup = 271;
constexpr int kNote = 589;
// In the forwarded record (from its code field): the result, the connection handle, the block.
constexpr size_t kResultOffset = 4;
constexpr size_t kHandleOffset = 24;
constexpr size_t kBlockOffset = 28;
constexpr int kFileLabelLength = 18;

constexpr UiTextId kThroughputHelp = 331;
constexpr UiTextId kRecordingHelp = 330;
constexpr UiTextId kDialogHelp = 182;
constexpr int kThroughputHelpControls[] = {271, 401, 402, 448, 449};
constexpr int kRecordingHelpControls[] = {400, 451, 453};

CModalSlot g_statisticsSlot;

DWORD BlockWord(const BYTE* packet, size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, packet + offset, sizeof value);
    return value;
}

DWORD BlockWord(const BYTE* packet, int index) {
    return BlockWord(packet, kBlockOffset + static_cast<size_t>(index) * 4);
}

bool CipConnected(CApRecord* device) { return (device->GetInt(kRpConnectedProfiles) & 1) != 0; }

}  // namespace

CStatisticsDlg::CStatisticsDlg(CApRecord* device, CClientRecord* client)
    : m_device(device),
      m_client(client),
      m_txErrors{CCounterSampler(5), CCounterSampler(5)},
      m_rxErrors{CCounterSampler(5), CCounterSampler(5)},
      m_rate(2) {
    CDataPool& pool = DataPool();
    if (m_device->GetUseCount() != 0) {
        pool.LogAt(1, "Ap (%s) already accessed (%d)", m_device->GetText(kRpAddress),
                   m_device->GetUseCount());
    }
    m_device->AddUse();
    if (m_client->GetUseCount() != 0) {
        pool.LogAt(1, "Client (%s) already accessed (%d)", m_client->GetText(kCpAddress),
                   m_client->GetUseCount());
    }
    m_client->AddUse();
}

CStatisticsDlg::~CStatisticsDlg() {
    m_chart.reset();
    m_client->ReleaseUse();
    m_device->ReleaseUse();
}

INT_PTR CStatisticsDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    pool.SetWindow(CDataPool::kStatisticsDialog, hwnd);
    for (const DWORD code : {ID_STATISTIC_CLIENT_CONF, ID_STATISTIC_REMOTE_CONF,
                             ID_STATISTIC_REMOTE_IND, ID_MANAGEMENT_DISCONNECT_IND, 36u, 37u,
                             39u, 40u}) {
        pool.AddPacketSubscriber(this, code);
    }
    for (int end = 0; end < 2; ++end) {
        m_txErrors[end].Reset();
        m_rxErrors[end].Reset();
    }
    m_rate.Reset();
    m_startTime = GetTickCount();
    m_chart = std::make_unique<CStatChart>(hwnd);
    SetBackgroundColor(pool.GetDlgBkColor());
    m_chart->SetColors(GetBackgroundColor(), GetDarkerColor());

    SendDlgItemMessageA(hwnd, kTimeSpin, UDM_SETRANGE32, kMinWindow, kMaxWindow);
    SendDlgItemMessageA(hwnd, kTimeSpin, UDM_SETPOS32, 0, kMaxWindow);
    UDACCEL step{0, 5};
    SendDlgItemMessageA(hwnd, kTimeSpin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&step));
    char text[512];
    std::snprintf(text, sizeof text, "(%d-%d)", kMinWindow, kMaxWindow);
    SetDlgItemTextA(hwnd, kRangeLabel, text);

    SetWindowTextA(hwnd, PoolText(kTitleText));
    for (int i = 0; i < 5; ++i) {
        SetDlgItemTextA(hwnd, kStatisticsDlgQuantityLabels[i], PoolText(kQuantityTexts[i]));
    }
    SetDlgItemTextA(hwnd, kNote, PoolText(kNoteText));
    SetDlgItemTextA(hwnd, kWindowLabel, PoolText(kWindowText));
    SetDlgItemTextA(hwnd, kOutgoing, PoolText(kOutgoingText));
    SetDlgItemTextA(hwnd, kIncoming, PoolText(kIncomingText));
    SetDlgItemTextA(hwnd, kRecord, PoolText(kStartText));
    SetDlgItemTextA(hwnd, kLoggingGroup, PoolText(kLoggingText));
    SetDlgItemTextA(hwnd, IDOK, PoolText(kOkText));
    SetDlgItemTextA(hwnd, kDetails, PoolText(kNoDetailsText));
    RECT window{};
    GetWindowRect(hwnd, &window);
    m_fullHeight = window.bottom - window.top;

    CStr name(m_client->GetText(kCpName));
    std::snprintf(text, sizeof text, "%s\n%s", name.Utf8ToAnsi(), m_client->GetText(kCpAddress));
    SetDlgItemTextA(hwnd, kStatisticsDlgLocalEnd, text);
    std::snprintf(text, sizeof text, "%s\n%s", m_device->GetText(kRpName), m_device->GetText(kRpAddress));
    SetDlgItemTextA(hwnd, kStatisticsDlgRemoteEnd, text);
    SetDlgItemTextA(hwnd, kOutgoingRate, "");
    SetDlgItemTextA(hwnd, kIncomingRate, "");

    const bool cip = CipConnected(m_device);
    SetDlgItemTextA(hwnd, kThroughputGroup, PoolText(cip ? kThroughputText : kNeedsCipText));
    for (const int id : {kThroughputGroup, kOutgoing, kOutgoingRate, kIncoming, kIncomingRate}) {
        EnableWindow(GetDlgItem(hwnd, id), cip);
    }
    for (int i = 0; i < kStatCurves; ++i) {
        CheckDlgButton(hwnd, kFirstCheck + i, pool.GetExpertSetting(i) != 0 ? BST_CHECKED : BST_UNCHECKED);
        m_chart->SetCurveVisible(kStatChartControl, i,
                                 IsDlgButtonChecked(hwnd, kFirstCheck + i) == BST_CHECKED);
    }
    m_chart->Restart();
    return TRUE;
}

void CStatisticsDlg::ShowValue(int curve, int value, bool percent) {
    m_chart->AddSample(static_cast<int>((GetTickCount() - m_startTime) / 1000), value,
                       kStatChartControl, curve, 1);
    char text[32];
    if (percent) {
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    } else {
        std::snprintf(text, sizeof text, "%d", value);
    }
    SetDlgItemTextA(m_hWnd, kFirstValue + curve, text);
}

void CStatisticsDlg::TakeStatistics(int end, const BYTE* packet) {
    const int first = end * 5;
    // The levels are signed words of the block.
    ShowValue(first + 0, static_cast<int32_t>(BlockWord(packet, 0)), false);
    ShowValue(first + 1, static_cast<int32_t>(BlockWord(packet, 1)), false);
    m_txErrors[end].Add(BlockWord(packet, 5), BlockWord(packet, 7));
    ShowValue(first + 2, static_cast<int>(m_txErrors[end].Percentage()), true);
    m_rxErrors[end].Add(BlockWord(packet, 4), BlockWord(packet, 6));
    ShowValue(first + 3, static_cast<int>(m_rxErrors[end].Percentage()), true);
    ShowValue(first + 4, static_cast<int32_t>(BlockWord(packet, 2)), false);
}

void CStatisticsDlg::TakeThroughput(const BYTE* packet) {
    const bool outgoing = IsDlgButtonChecked(m_hWnd, kOutgoing) == BST_CHECKED;
    const bool incoming = IsDlgButtonChecked(m_hWnd, kIncoming) == BST_CHECKED;
    if (!outgoing && !incoming) {
        return;
    }
    m_rate.Add(0, BlockWord(packet, 8), BlockWord(packet, 9));
    char text[32] = {};
    if (incoming) {
        std::snprintf(text, sizeof text, "%.02f", m_rate.RateA());
    }
    SetDlgItemTextA(m_hWnd, kIncomingRate, text);
    text[0] = '\0';
    if (outgoing) {
        std::snprintf(text, sizeof text, "%.02f", m_rate.RateB());
    }
    SetDlgItemTextA(m_hWnd, kOutgoingRate, text);
}

INT_PTR CStatisticsDlg::OnPaket(WPARAM code, const void* packet) {
    if (code != ID_STATISTIC_CLIENT_CONF && code != ID_STATISTIC_REMOTE_IND) {
        return 0;
    }
    const auto* bytes = static_cast<const BYTE*>(packet);
    const DWORD handle = BlockWord(bytes, kHandleOffset);
    // A failed confirmation carries a zero block; handle 0 is no connection.
    if (handle == 0 || m_device->FindSlotByHandle(handle) < 0 ||
        (code == ID_STATISTIC_CLIENT_CONF && BlockWord(bytes, kResultOffset) != 0)) {
        return 0;
    }
    TakeStatistics(code == ID_STATISTIC_CLIENT_CONF ? 0 : 1, bytes);
    if (code == ID_STATISTIC_CLIENT_CONF) {
        TakeThroughput(bytes);
    }
    return 0;
}

void CStatisticsDlg::SwitchTest(int box, bool on) {
    CDataPool& pool = DataPool();
    const bool outgoing = box == kOutgoing;
    if (on) {
        outgoing ? pool.StartClientApTest(m_client, m_device) : pool.StartApClientTest(m_client, m_device);
        SetDlgItemTextA(m_hWnd, box, PoolText(outgoing ? kOutgoingRunningText : kIncomingRunningText));
        return;
    }
    outgoing ? pool.StopClientApTest(m_client, m_device) : pool.StopApClientTest(m_client, m_device);
    SetDlgItemTextA(m_hWnd, outgoing ? kOutgoingRate : kIncomingRate, "");
    SetDlgItemTextA(m_hWnd, box, PoolText(outgoing ? kOutgoingText : kIncomingText));
}

void CStatisticsDlg::SwitchRecording(bool on) {
    if (!on) {
        SetDlgItemTextA(m_hWnd, kRecord, PoolText(kStartText));
        m_chart->StopRecording(kStatChartControl);
        m_toolTips.SetToolText(kFileLabel, "", FALSE);
        return;
    }
    std::string path;
    if (!m_chart->StartRecording(kStatChartControl, "", &path)) {
        SetDlgItemTextA(m_hWnd, kFileLabel, PoolText(kOpenFailedText));
        CheckDlgButton(m_hWnd, kRecord, BST_UNCHECKED);
        return;
    }
    const std::string shown = path.size() > kFileLabelLength
                                  ? "..." + path.substr(path.size() - (kFileLabelLength - 3))
                                  : path;
    SetDlgItemTextA(m_hWnd, kFileLabel, shown.c_str());
    m_toolTips.AddOrModifyTool(kFileLabel, path.c_str(), nullptr, 0, 0, 0, 0, TRUE);
    SetDlgItemTextA(m_hWnd, kRecord, PoolText(kExitText));
}

void CStatisticsDlg::Leave() {
    DataPool().RemovePacketSubscriber(this);
    for (const int box : {kOutgoing, kIncoming}) {
        if (IsDlgButtonChecked(m_hWnd, box) == BST_CHECKED) {
            SwitchTest(box, false);
        }
    }
}

void CStatisticsDlg::ShowDetails(bool show) {
    m_details = show;
    RECT line{};
    GetWindowRect(GetDlgItem(m_hWnd, kDetailsLine), &line);
    for (HWND child = GetWindow(m_hWnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        if (r.top > line.bottom) {
            ShowWindow(child, show ? SW_SHOWNA : SW_HIDE);
        }
    }
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const int height = show ? m_fullHeight : line.bottom + kLineMargin - window.top;
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetDlgItemTextA(m_hWnd, kDetails, PoolText(show ? kNoDetailsText : kDetailsText));
}

INT_PTR CStatisticsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    if ((id == kOutgoing || id == kIncoming) && (lParam == 1 || lParam == 2)) {
        // From the data pool: 1 the connection went away, 2 a profile connection came up.
        if (lParam == 1) {
            CheckDlgButton(m_hWnd, id, BST_UNCHECKED);
            EnableWindow(GetDlgItem(m_hWnd, id), FALSE);
            SwitchTest(id, false);
        } else if (CipConnected(m_device)) {
            CheckDlgButton(m_hWnd, id, BST_UNCHECKED);
            EnableWindow(GetDlgItem(m_hWnd, id), TRUE);
        }
        return 1;
    }
    if (id >= kFirstCheck && id < kFirstCheck + kStatCurves) {
        m_chart->SetCurveVisible(kStatChartControl, id - kFirstCheck,
                                 IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED);
        return 1;
    }
    if (id >= kFirstLegend && id < kFirstLegend + kStatCurves) {
        const int box = kFirstCheck + id - kFirstLegend;
        CheckDlgButton(m_hWnd, box,
                       IsDlgButtonChecked(m_hWnd, box) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        m_chart->ToggleCurve(kStatChartControl, id - kFirstLegend);
        return 1;
    }
    switch (id) {
        case kTimeEdit:
            if (HIWORD(wParam) == EN_CHANGE) {
                BOOL read = FALSE;
                const UINT seconds = GetDlgItemInt(m_hWnd, kTimeEdit, &read, FALSE);
                // Only a window the spin allows: an emptied edit changes nothing.
                if (read && seconds >= kMinWindow && seconds <= kMaxWindow) {
                    m_chart->SetTimeWindow(kStatChartControl, static_cast<int>(seconds));
                }
            }
            return 1;
        case kDetails: ShowDetails(!m_details); return 1;
        case kRecord: SwitchRecording(IsDlgButtonChecked(m_hWnd, kRecord) == BST_CHECKED); return 1;
        case kOutgoing:
        case kIncoming: SwitchTest(id, IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED); return 1;
        case IDOK: {
            Leave();
            DWORD settings[kStatCurves];
            for (int i = 0; i < kStatCurves; ++i) {
                settings[i] = IsDlgButtonChecked(m_hWnd, kFirstCheck + i) == BST_CHECKED ? 1 : 0;
            }
            DataPool().Pipe().SetExpertSettings(settings);
            DataPool().Pipe().GetExpertSettings();
            Close(IDOK);
            return 1;
        }
        case IDCANCEL: Leave(); Close(IDCANCEL); return 1;
        default: return 0;
    }
}

INT_PTR CStatisticsDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The chart's control is drawn by its owner: the chart paints it.
    if (message == WM_DRAWITEM && wParam == kStatChartControl && m_chart != nullptr) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        m_chart->PaintControl(item->hwndItem, item->hDC);
        return TRUE;
    }
    return CBaseDialog::OnUserMessage(message, wParam, lParam);
}

INT_PTR CStatisticsDlg::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    const auto window = reinterpret_cast<HWND>(control);
    if (HBRUSH legend = m_chart->PaintControl(window, reinterpret_cast<HDC>(dc))) {
        return reinterpret_cast<INT_PTR>(legend);
    }
    return CBaseDialog::OnCtlColorStatic(dc, control);
}

INT_PTR CStatisticsDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    DataPool().SetWindow(CDataPool::kStatisticsDialog, nullptr);
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR ShowStatisticsDlg(HWND parent, BOOL destroy, CApRecord* device, CClientRecord* client) {
    if (destroy) {
        return g_statisticsSlot.Cancel();
    }
    if (device == nullptr || client == nullptr) {
        return 0;
    }
    return g_statisticsSlot.Show<CStatisticsDlg>(parent, FALSE, device, client);
}

BOOL CStatisticsDlg::GetBalloonHelp(int controlId, int x, int y) {
    const auto among = [controlId](const auto& ids) {
        return std::find(std::begin(ids), std::end(ids), controlId) != std::end(ids);
    };
    if (among(kThroughputHelpControls)) {
        return ShowHelpBalloon(kThroughputHelp, x, y, nullptr);
    }
    if (among(kRecordingHelpControls)) {
        char text[1024];
        std::snprintf(text, sizeof text, PoolText(kRecordingHelp), RecordingFolder().c_str());
        return ShowHelpBalloon(kRecordingHelp, x, y, text);
    }
    return ShowHelpBalloon(kDialogHelp, x, y, nullptr);
}
