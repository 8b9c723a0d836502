#pragma once
// The common controls of the MFC subset.
#include "platform/mfc/afxwin.h"
#include "platform/mfc/controls.h"
