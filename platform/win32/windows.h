#pragma once
// The Win32 core of the platform layer: what user-mode programs include in place of the
// system headers. Each area has its own header; this one brings them all.
#include "platform/win32/device_io.h"
#include "platform/win32/dll.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/mapping.h"
#include "platform/win32/memory.h"
#include "platform/win32/messages.h"
#include "platform/win32/nls.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "platform/win32/synch.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/threads.h"
#include "platform/win32/winsvc.h"
