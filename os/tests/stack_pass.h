#pragma once
// The stack's side of the CAPI core in tests: the stack thread's pass, which the test supplies
// (default: no work), and the size of the per-application stack record.
#include <functional>

#include "os/syslayer.h"

namespace zeq::os::test {

void SetStackPass(std::function<LONG()> pass);
constexpr ULONG kStackRecordSize = 608;

}  // namespace zeq::os::test
