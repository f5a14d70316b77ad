// Reads the event log back from the board's SRAM by the record layout:
// the payloads of the records of one type written since an address.
#pragma once
#include <stdint.h>

#include <vector>

#include "Drive/Logging/logging.h"

namespace test_log {

inline std::vector<std::vector<uint8_t>> payloads(const uint8_t *sram, uint32_t from, uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    const uint32_t to = Get_Log_Current_Address();
    for (uint32_t a = from; a < to;) {
        const uint8_t *r = sram + a;
        const uint16_t n = static_cast<uint16_t>(r[2] | r[3] << 8);
        if (r[0] != LOG_RECORD_HEAD || n < LOG_RECORD_OVERHEAD) break;
        if (r[LOG_REC_OFS_TYPE] == type) out.emplace_back(r + LOG_REC_OFS_PAYLOAD, r + n - 1);
        a += n;
    }
    return out;
}

}  // namespace test_log
