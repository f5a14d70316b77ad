// Direct control of a device loop or a scene, for the server and the PC test,
// and single outputs outside a scene's output list.
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

// The 6-byte command: type (0 = scene), address, loop u16 (scene number),
// control u16 (for a scene 1 open, 2 close, 0 cancel delays).
constexpr uint8_t DevCtrl_Cmd_Len = 6;

// 2 for a length other than 6 and for every scene command; a device
// command's result is DevAddrCtr's. p[4] may be changed.
uint8_t DevActionCtrl(uint8_t *p, uint8_t DataLen);
// p: a 6-byte command or a scene record's 16-byte output. DevActionInfo: the
// scene the output runs for, or nullptr. 1 done (also when no callback was
// called), 2 refused (length, or no target record).
uint8_t DevAddrCtr(const DEV_ACTION_INFO *DevActionInfo, const uint8_t *p, uint8_t DataLen);
