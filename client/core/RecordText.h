#pragma once
// Taking a record's text field into a string, and finding a record in a list by a predicate:
// the two steps every client record class repeats.
#include <string_view>

#include "client/core/PipePaket.h"
#include "lib/classlib/CritSec.h"
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"

// The field's text up to its NUL or the field's end.
template <size_t N>
void TakeRecordText(CStr& target, const char (&field)[N]) {
    const std::string_view text = PipeText(field);
    target.SetN(text.data(), static_cast<int>(text.size()));
}

// The first element of the list that matches, with its index (-1 when none), under the lock.
template <typename Element, typename Match>
Element* FindInList(CList& list, CRITICAL_SECTION& lock, Match match, int* indexOut) {
    classlib::CritSecLock hold(lock);
    int index = 0;
    for (CBaseObject* data = list.GetFirstData(); data != nullptr;
         data = list.GetNextData(), ++index) {
        auto* element = static_cast<Element*>(data);
        if (match(*element)) {
            if (indexOut != nullptr) {
                *indexOut = index;
            }
            return element;
        }
    }
    if (indexOut != nullptr) {
        *indexOut = -1;
    }
    return nullptr;
}
