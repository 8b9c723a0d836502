/*
 * Finds a text by binary search, which works only while the table's ids ascend; a missing id gives
 * null.
 */
#include "client/BuiltinTexts.h"

#include <algorithm>

namespace client {

LPCSTR LanguageTexts::Find(UiTextId id) const {
    const auto at = std::lower_bound(texts.begin(), texts.end(), id,
                                     [](const BuiltinText& entry, UiTextId wanted) { return entry.id < wanted; });
    return at != texts.end() && at->id == id ? at->text : nullptr;
}

}  // namespace client
