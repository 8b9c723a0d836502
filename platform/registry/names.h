#pragma once
// Names of keys and values: UTF-16 code units as the kernel keeps them, compared without regard
// to case (platform/base/upcase.h). The order of the upper-cased units is the order in which
// subkeys enumerate.
#include "platform/base/upcase.h"
