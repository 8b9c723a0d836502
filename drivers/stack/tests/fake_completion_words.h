#pragma once
// The HCI manager's completion words as the tests' fakes hand them out: a routine's word is its
// place in the list, counted from 1, and the same routine always gets the same word.
#include <cstdint>
#include <vector>

#include "drivers/stack/hm/hm_base.h"

namespace zeq::stack::test {

class FakeCompletionWords {
public:
    uint32_t WordOf(HmCompletion completion) {
        for (size_t i = 0; i < m_routines.size(); ++i) {
            if (m_routines[i] == completion) {
                return static_cast<uint32_t>(i + 1);
            }
        }
        m_routines.push_back(completion);
        return static_cast<uint32_t>(m_routines.size());
    }

    // The routine of a word, or null for a word never handed out.
    HmCompletion RoutineOf(uint32_t word) const {
        return word != 0 && word <= m_routines.size() ? m_routines[word - 1] : nullptr;
    }

private:
    std::vector<HmCompletion> m_routines;
};

}  // namespace zeq::stack::test
