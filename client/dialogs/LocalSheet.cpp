#include "client/dialogs/LocalSheet.h"

#include <cstdio>

#include "client/core/ClientRecord.h"
#include "client/core/DataPool.h"
#include "client/core/Habitat.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/HabitatPage.h"
#include "client/dialogs/LocalObexPage.h"
#include "client/dialogs/LocalPages.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"

namespace {

constexpr UiTextId kLocalSheetTitleText = 68;
constexpr UiTextId kNetworkHelp = 92;
constexpr UiTextId kStartHelp = 88;
constexpr UiTextId kDefaultsHelp = 89;
constexpr UiTextId kGeneralHelp = 87;

CModalSlot g_localSheetSlot;

bool InRange(int id, int first, int last) { return id >= first && id <= last; }

}  // namespace

CLocalSheet::CLocalSheet(CClientRecord* client)
    : CDeviceSheet(kTitleWidth),
      m_client(client),
      m_general(std::make_unique<CLocalGeneralPage>(client)),
      m_settings(std::make_unique<CLocalSettingsPage>(client)),
      m_habitat(std::make_unique<ChildDlgHabitat>(client)),
      m_obex(std::make_unique<CLocalObexPage>()),
      m_services(std::make_unique<CLocalServicesPage>(client)) {
    AddPage(m_general.get());
    AddPage(m_settings.get());
    AddPage(m_habitat.get());
    AddPage(m_obex.get());
    AddPage(m_services.get());
}

CLocalSheet::~CLocalSheet() = default;

INT_PTR CLocalSheet::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CDeviceSheet::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    pool.SetWindow(CDataPool::kLocalSheet, hwnd);
    pool.AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    SetSheetTitle();
    DrawTitle(m_title.GetBuffer(), 0);
    SelectPageByIndex(0);
    return 0;
}

BOOL CLocalSheet::SetSheetTitle() {
    const CHabitat* habitat = m_client->GetHabitat();
    char title[512];
    std::snprintf(title, sizeof title, PoolText(kLocalSheetTitleText),
                  habitat != nullptr ? habitat->GetName() : "");
    SetTitle(title);
    return TRUE;
}

INT_PTR CLocalSheet::OnActivate(WPARAM wParam, LPARAM lParam) {
    SetSheetTitle();
    return CDeviceSheet::OnActivate(wParam, lParam);
}

INT_PTR CLocalSheet::OnDestroy(WPARAM wParam, LPARAM lParam) {
    DataPool().SetWindow(CDataPool::kLocalSheet, nullptr);
    return CDeviceSheet::OnDestroy(wParam, lParam);
}

INT_PTR CLocalSheet::OnPaket(WPARAM code, const void*) {
    return CancelOnDisconnect(m_hWnd, code);
}

void CLocalSheet::ApplyChanges(bool changed) {
    if (!changed) {
        return;
    }
    CDataPool& pool = DataPool();
    DWORD flags = CUR_CLIENT_DATA | CUR_HABITAT_DATA;
    if (m_client->GetHabitat() != nullptr && m_client->GetHabitat() == pool.GetCurrentHabitat()) {
        flags |= RESET_DRIVERTABLE;
    }
    pool.SaveChanges(flags, m_client);
}

UiTextId CLocalSheet::BalloonTextOf(int id) {
    if (id == 366 || id == 367) {
        return kNetworkHelp;
    }
    if (InRange(id, 480, 482) || id == 490) {
        return kStartHelp;
    }
    if (InRange(id, 485, 489) || InRange(id, 491, 497) || InRange(id, 500, 503) ||
        InRange(id, 505, 507)) {
        return kDefaultsHelp;
    }
    return kGeneralHelp;
}

int CLocalSheet::PlacedLeft(const RECT& parent, int) {
    return parent.left + DataPool().GetDlgOffsetHorizontal();
}

INT_PTR ShowLocalSheet(HWND parent, BOOL destroy, CClientRecord* client) {
    return g_localSheetSlot.Show<CLocalSheet>(parent, destroy, client);
}
