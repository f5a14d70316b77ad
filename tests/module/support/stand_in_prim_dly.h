// Stand-ins for the output primitives and the delay nodes' setter, for the
// scene engine's tests: each call is recorded, nothing is sent. Also linked
// into the unit's image until those modules are merged.
#pragma once
#include <stdint.h>

namespace stand_in {

enum Prim : uint8_t { Open = 1, Close, LightOpen, LightClose, Rotary, DlyClear };

struct PrimCall {
    Prim prim;
    uint16_t scene_no;  // the record's ActionNo
    uint8_t mode;       // Close's ModeCtrl
};
struct DlyCall {
    uint32_t node;
    uint8_t flag;
    uint16_t word;
    uint8_t count, unit;
    uint8_t blink;
};

constexpr int kMax = 16;  // small: the unit's image links it too
struct Log {
    PrimCall prim[kMax];
    int prims;
    DlyCall dly[kMax];
    int dlys;
};
extern Log log;
void reset();

}  // namespace stand_in
