// SFF documents as an application writes them (CAPI 2.0, annex B: the structured fax file): a
// document header, a page header per page with its own vertical resolution, MH-coded line records
// and white-line skips, and the document end. Written here from the format's definition, apart
// from the engine's own writer, so that each checks the other.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/cip/fax/tests/fax_pages.h"

namespace fax::testing {

struct SffPage {
  Page page;
  bool fine = false;
};

std::vector<std::uint8_t> WriteSffDocument(const std::vector<SffPage>& pages);

}  // namespace fax::testing
