#include "lib/access/xpli_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/handle_table.h"

namespace zeq::xpli {

XpliDataPool::~XpliDataPool() {
    for (const XpliDataBuffer& buffer : m_inUse) {
        ReleaseHandle(buffer.address);
    }
}

bool XpliDataPool::Allocate(XpliDataBuffer& buffer, size_t capacity) {
    // A request below 4 bytes allocates 4, as every heap block of the library.
    buffer.data.reset(new (std::nothrow) uint8_t[std::max<size_t>(capacity, 4)]);
    buffer.capacity = buffer.data ? capacity : 0;
    return buffer.data != nullptr;
}

bool XpliDataPool::Setup(uint32_t maxLogicalConnection, uint32_t maxBDataBlocks, uint32_t maxBDataLen) {
    std::lock_guard lk(m_lock);
    m_maxBDataLen = maxBDataLen;
    const uint64_t count = std::min(uint64_t{maxLogicalConnection} * maxBDataBlocks,
                                    kMadeInAdvanceBytes / std::max<uint32_t>(maxBDataLen, 1));
    for (uint64_t i = 0; i < count; ++i) {
        XpliDataBuffer buffer;
        if (!Allocate(buffer, maxBDataLen)) {
            return false;
        }
        m_free.push_back(std::move(buffer));
    }
    return true;
}

uint32_t XpliDataPool::Place(std::span<const uint8_t> data, uint32_t ncci, uint16_t dataHandle) {
    std::lock_guard lk(m_lock);
    if (m_free.empty()) {
        XpliDataBuffer buffer;
        if (!Allocate(buffer, m_maxBDataLen)) {
            return 0;
        }
        m_free.push_back(std::move(buffer));
    }
    XpliDataBuffer& buffer = m_free.front();
    if (data.size() > buffer.capacity && !Allocate(buffer, data.size())) {
        return 0;
    }
    buffer.address = RegisterAddress(buffer.data.get());
    if (buffer.address == 0) {
        return 0;
    }
    std::memcpy(buffer.data.get(), data.data(), data.size());
    buffer.length = data.size();
    buffer.ncci = ncci;
    buffer.dataHandle = dataHandle;
    m_inUse.splice(m_inUse.begin(), m_free, m_free.begin());
    return buffer.address;
}

void XpliDataPool::Recycle(std::list<XpliDataBuffer>::iterator it) {
    ReleaseHandle(it->address);
    it->address = 0;
    it->length = 0;
    m_free.splice(m_free.end(), m_inUse, it);
}

void XpliDataPool::Return(uint32_t ncci, uint16_t dataHandle) {
    std::lock_guard lk(m_lock);
    const auto it = std::find_if(m_inUse.begin(), m_inUse.end(), [&](const XpliDataBuffer& b) {
        return b.ncci == ncci && b.dataHandle == dataHandle;
    });
    if (it != m_inUse.end()) {
        Recycle(it);
    }
}

void XpliDataPool::ReturnAll(uint32_t ncci) {
    std::lock_guard lk(m_lock);
    for (auto it = m_inUse.begin(); it != m_inUse.end();) {
        const auto next = std::next(it);
        if (it->ncci == ncci) {
            Recycle(it);
        }
        it = next;
    }
}

size_t XpliDataPool::FreeCount() const {
    std::lock_guard lk(m_lock);
    return m_free.size();
}

size_t XpliDataPool::InUseCount() const {
    std::lock_guard lk(m_lock);
    return m_inUse.size();
}

}  // namespace zeq::xpli
