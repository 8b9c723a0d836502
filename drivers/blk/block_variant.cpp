// stackblk's variant of the stack.
#include "drivers/blk/block_variant.h"

#include "drivers/blk/block_hci_link.h"

namespace {

constexpr StackVariant OverTransport(StackVariant values, const HciLinkOps* link) {
    values.Link = link;
    return values;
}

}  // namespace

// Constant-initialised: the driver's entry sets it before any static constructor has run.
constinit const StackVariant kStackBlkVariant = OverTransport(kStackBlkValues, &kBlockHciLink);
