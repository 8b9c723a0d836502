#pragma once
// The driver library's core, as a driver includes it.
#include "os/eventlog.h"
#include "os/flavour.h"
#include "os/mem.h"
#include "os/startup.h"
#include "os/store.h"
#include "os/sync.h"
#include "os/thread.h"
#include "os/timer.h"
#include "os/ustring.h"
#include "os/workitem.h"
#include "platform/base/byteorder.h"  // little-endian fields at any alignment, for message code
