#pragma once
// The eleven statistics values of a link, in the order of the statistics messages (SendPwrLevel,
// ReceiveRSSI, SigNoiseRat, LineQuality, TxError, RxError, TxPakets, RxPakets, TxBytes, RxBytes,
// Connection Time), from the eight words of the HCI manager's link information (command 264) or of
// a link's vendor statistics (command 268).
#include <cstdint>

inline constexpr uint32_t HM_STATISTIC_VALUES = 11;

// Word 1 holds, from its lowest octet up, the transmit power and the received signal level (dBm,
// signed octets, widened with their sign), a third octet and the link quality in percent; then
// words 5, 2, 6, 3, 7 and 4, and the seconds connected (0 unless the class is 0).
inline void Hm_StatisticValues(const uint32_t record[8], uint32_t cls, uint32_t seconds,
                               uint32_t values[HM_STATISTIC_VALUES]) {
    const auto octet = [&](uint32_t i) { return static_cast<uint8_t>(record[1] >> (8 * i)); };
    values[0] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(octet(0))));
    values[1] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(octet(1))));
    values[2] = octet(2);
    values[3] = octet(3);
    static constexpr uint32_t kWords[] = {5, 2, 6, 3, 7, 4};
    for (uint32_t i = 0; i < 6; ++i) {
        values[4 + i] = record[kWords[i]];
    }
    values[10] = cls == 0 ? seconds : 0;
}
