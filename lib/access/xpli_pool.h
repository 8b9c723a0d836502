#pragma once
// The receive-data buffers of one application: DATA_B3_IND data are copied into a buffer of the
// pool, which the application owns (and reaches through a handle-table value in the message's
// Data field) until it answers with DATA_B3_RESP or DISCONNECT_B3_RESP.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>

namespace zeq::xpli {

struct XpliDataBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    size_t capacity = 0;
    uint32_t ncci = 0;
    uint16_t dataHandle = 0;
    uint32_t address = 0;  // the handle-table value while in use
};

class XpliDataPool {
public:
    XpliDataPool() = default;
    ~XpliDataPool();
    XpliDataPool(const XpliDataPool&) = delete;
    XpliDataPool& operator=(const XpliDataPool&) = delete;

    // At most this many bytes of buffers are made in advance.
    static constexpr uint64_t kMadeInAdvanceBytes = 2 * 1024 * 1024;

    // maxLogicalConnection x maxBDataBlocks buffers of maxBDataLen bytes, as far as they fit in
    // kMadeInAdvanceBytes (the rest are made as data arrive); false without memory.
    bool Setup(uint32_t maxLogicalConnection, uint32_t maxBDataBlocks, uint32_t maxBDataLen);
    // Copies the data into a free buffer (a new one when none is free, enlarged when too small)
    // and puts it in use for the NCCI and data handle: the handle-table value of its data, or 0
    // when no buffer can be had.
    uint32_t Place(std::span<const uint8_t> data, uint32_t ncci, uint16_t dataHandle);
    // DATA_B3_RESP: the buffer of the NCCI and data handle goes back to the free list.
    void Return(uint32_t ncci, uint16_t dataHandle);
    // DISCONNECT_B3_RESP: every buffer of the NCCI goes back.
    void ReturnAll(uint32_t ncci);

    size_t FreeCount() const;
    size_t InUseCount() const;

private:
    static bool Allocate(XpliDataBuffer& buffer, size_t capacity);
    void Recycle(std::list<XpliDataBuffer>::iterator it);

    mutable std::mutex m_lock;
    uint32_t m_maxBDataLen = 0;
    std::list<XpliDataBuffer> m_free;
    std::list<XpliDataBuffer> m_inUse;
};

}  // namespace zeq::xpli
