#pragma once
// Everything a driver of the system sees of the kernel.
#include "platform/base/wintypes.h"
#include "platform/kernel/devintf.h"
#include "platform/kernel/ex.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/ob.h"
#include "platform/kernel/ps.h"
#include "platform/kernel/requestor.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/system.h"
