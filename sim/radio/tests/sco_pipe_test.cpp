// SCO packets over the isochronous pipes: packing into frames on the way to the host, and
// reassembly from frames on the way from the host.
#include <gtest/gtest.h>

#include "sim/radio/sco_pipe.h"

namespace zeq::radio {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Voice(size_t n, uint8_t first) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

struct Filled {
    std::vector<IsoPacketResult> frames;
    Bytes data;
};

Filled Fill(ScoFramer& f, uint16_t count, uint16_t frameSize) {
    Filled out;
    f.Fill(count, frameSize, out.frames, out.data);
    EXPECT_EQ(out.frames.size(), count);
    return out;
}

std::vector<uint16_t> Lengths(const Filled& f) {
    std::vector<uint16_t> v;
    for (const IsoPacketResult& r : f.frames) {
        v.push_back(r.length);
    }
    return v;
}

TEST(ScoFramer, APacketSpansThreeFramesAndMayEndInTheNextTransfer) {
    ScoFramer f;
    EXPECT_EQ(Lengths(Fill(f, 3, 17)), (std::vector<uint16_t>{0, 0, 0})) << "nothing waits";
    f.Queue(5, Voice(48, 0));
    const Filled first = Fill(f, 2, 17);
    EXPECT_EQ(Lengths(first), (std::vector<uint16_t>{17, 17}));
    const Filled second = Fill(f, 4, 17);
    EXPECT_EQ(Lengths(second), (std::vector<uint16_t>{17, 0, 0, 0}));
    Bytes packet = first.data;
    packet.insert(packet.end(), second.data.begin(), second.data.end());
    Bytes expected = {0x05, 0x00, 48};
    const Bytes voice = Voice(48, 0);
    expected.insert(expected.end(), voice.begin(), voice.end());
    EXPECT_EQ(packet, expected);
}

TEST(ScoFramer, LinksTakeTurnsAndASlowHostGetsTheNewestVoice) {
    ScoFramer f;
    f.Queue(1, Voice(48, 0));
    f.Queue(2, Voice(24, 100));
    const Filled out = Fill(f, 12, 9);
    ASSERT_EQ(out.data.size(), 3u * 27);
    EXPECT_EQ(out.data[0], 1);
    EXPECT_EQ(out.data[27], 2);
    EXPECT_EQ(out.data[54], 1);
    EXPECT_EQ(out.data[57], 24) << "the second packet of link 1 goes on where the first ended";

    ScoFramer slow;
    slow.Queue(7, Voice(5000, 0));
    const Filled newest = Fill(slow, 3, 9);
    EXPECT_EQ(newest.data[3], static_cast<uint8_t>(5000 - 4096));

    // A link that ends takes its half-sent packet with it.
    slow.Forget(7);
    EXPECT_EQ(Lengths(Fill(slow, 3, 9)), (std::vector<uint16_t>{0, 0, 0}));
}

TEST(ScoDeframer, PacketsComeOutWholeWhateverTheFrameCuts) {
    Bytes stream;
    std::vector<Bytes> packets;
    for (uint8_t i = 0; i < 4; ++i) {
        Bytes p = {static_cast<uint8_t>(i + 1), 0x00, static_cast<uint8_t>(24 * (i + 1))};
        const Bytes voice = Voice(p[2], i);
        p.insert(p.end(), voice.begin(), voice.end());
        stream.insert(stream.end(), p.begin(), p.end());
        packets.push_back(std::move(p));
    }
    for (size_t cut : {1u, 2u, 3u, 9u, 17u, 49u, 1000u}) {
        ScoDeframer d;
        std::vector<Bytes> got;
        for (size_t at = 0; at < stream.size(); at += cut) {
            const size_t n = std::min(cut, stream.size() - at);
            d.Feed(std::span<const uint8_t>(stream).subspan(at, n),
                   [&got](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
        }
        EXPECT_EQ(got, packets) << cut;
    }
}

}  // namespace
}  // namespace zeq::radio
