#pragma once
// The dialogs, pages and sheets the documents run. Each keeps what it shows and what the user
// entered (the callers read the results after DoModal). Results besides IDOK and IDCANCEL: 6
// yes, 7 no, 32 all, 3 cancel all.
#include <cstdint>
#include <string>
#include <vector>

#include "obex/frontend/ConfigSheet.h"
#include "obex/frontend/DlgMelde.h"
#include "obex/frontend/SmallDialogs.h"
#include "obex/frontend/Wizard.h"
#include "platform/ui/winuser.h"

