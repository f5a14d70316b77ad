// A seam at the output primitives and the delay nodes' setter, for the scene
// engine's tests: from reset() to stop() each call from another module is
// recorded and nothing is sent; otherwise the calls reach the real functions.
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

constexpr int kMax = 16;
struct Log {
    PrimCall prim[kMax];
    int prims;
    DlyCall dly[kMax];
    int dlys;
    bool recording;
};
extern Log log;
void reset();  // clears the log and records
void stop();   // the real functions again

}  // namespace stand_in
