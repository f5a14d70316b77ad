#include "Drive/PC_TEST/pc_cloud.h"

#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Platform/heap.h"

namespace {

// Where max is below size, as 64 in 65, the last byte stays 0, so a full-length text still ends in
// flash. A null print also makes the read handler withhold the value, so giving such a row a
// format would send it to the PC.
struct MqttField {
    uint16_t offset;    // from FLASH_MCU_MQTT_START_ADDRESS
    uint8_t size;       // field size
    uint8_t max;        // largest value a write stores
    const char *print;  // debug format; null: never printed
};

// By tag - 1.
constexpr MqttField kFields[MQTT_Read_Tags_Max] = {
    {FLASH_MQTTINFO_ProductKey_OFFSET, 12, 12, "productKey:%s"},
    {FLASH_MQTTINFO_DeviceName_OFFSET, 65, 65, "deviceName:%s"},
    {FLASH_MQTTINFO_DeviceSecret_OFFSET, MQTT_DeviceSecret_Size, MQTT_DeviceSecret_Size, nullptr},
    {FLASH_MQTTINFO_ALiYunPublish_OFFSET, 65, 64, "aLiYun publish:%s"},
    {FLASH_MQTTINFO_ALiYunSublish_OFFSET, 65, 64, "aLiYun sublish:%s"},
    {FLASH_MQTTINFO_KeepAlive_OFFSET, 2, 2, "keepAlive:%d"},
    {FLASH_MQTTINFO_Publish_OFFSET, 65, 64, "publish:%s"},
    {FLASH_MQTTINFO_Sublish_OFFSET, 65, 64, "sublish:%s"},
    {FLASH_MQTTINFO_DomainName_OFFSET, 65, 64, "domain_name:%s"},
    {FLASH_MQTTINFO_ClientId_OFFSET, 65, 64, "clientId:%s"},
    {FLASH_MQTTINFO_UserName_OFFSET, 65, 64, "username:%s"},
    {FLASH_MQTTINFO_PassWord_OFFSET, MQTT_PassWord_Size, MQTT_PassWord_Size, nullptr},
};

constexpr uint8_t MQTT_Reply_Set = 0x1D;
constexpr uint8_t MQTT_Reply_Read = 0x1E;
// Width of the widest text row. The buffers in print_value and the write handler are sized by it,
// so a wider field needs this raised too.
constexpr uint8_t MQTT_Text_Max = 65;

// Must hold before kFields[tag - 1] is used: it keeps the index within 0 to 11.
bool valid_tag(uint8_t tag) { return tag >= PRODUCTKEY_CMD && tag <= PASSWORD_CMD; }
// Relies on tags following flash order: 1 to 6 lie below MQTT_Block2_Offset, 7 to 12 from it on.
bool in_block2(uint8_t tag) { return tag >= PUBLISH_CMD; }
uint16_t text_len(const uint8_t *p, uint16_t size) {
    uint16_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return n;
}

void print_value(const MqttField &f, uint8_t tag, const uint8_t *field) {
    if (f.print == nullptr) return;  // the secret and the password
    if (tag == KEEPALIVE_CMD) {
        Dbg_Println_Sys(f.print, field[0] | (field[1] << 8));
        return;
    }
    char text[MQTT_Text_Max + 1];
    const uint16_t n = text_len(field, f.size);
    memcpy(text, field, n);
    text[n] = 0;
    Dbg_Println_Sys(f.print, text);
}

// Checks that N items lie whole inside the frame. Each item is stepped by
// its stated length, so an over-long value never turns into further items.
bool items_fit(const uint8_t *req, uint16_t len, uint8_t count) {
    uint16_t pos = PKT2_PARA + 1;
    for (uint8_t i = 0; i < count; ++i) {
        if (pos + 2u > len) return false;
        const uint8_t tag = req[pos];
        const uint8_t ilen = req[pos + 1];
        // With pos 20 and ilen 5 the next item starts at 27, so len must be at least 27.
        if (pos + 2u + ilen > len) return false;
        if (tag == KEEPALIVE_CMD && ilen < 2) return false;
        pos = static_cast<uint16_t>(pos + 2 + ilen);
    }
    // A count of 0 passes as well; the write handler then changes nothing and answers 1.
    return true;
}

uint8_t set_reply(uint8_t result) {
    ZUK_PC_TEST_Reply(MQTT_Reply_Set, &result, 1, false);
    return 0;
}

}  // namespace

uint8_t ZUK_PC_SET_MQTT_Reported(const uint8_t *req, uint16_t len) {
    // A list that does not lie whole in the frame is refused as a whole, so
    // that no item is stored from bytes left over in the ring slot.
    if (len < PKT2_PARA + 1u || !items_fit(req, len, req[PKT2_PARA])) {
        Dbg_Println_Sys("PC_SET_MQTT items Fail!");
        return set_reply(0);
    }
    const uint8_t count = req[PKT2_PARA];

    uint8_t *block1 = static_cast<uint8_t *>(Heap_Malloc(MQTT_Block1_Size));
    if (block1 == nullptr) return 1;
    uint8_t *block2 = nullptr;
    Flash_Read(block1, MQTT_Block1_Size, FLASH_MCU_MQTT_START_ADDRESS + MQTT_Block1_Offset);

    // Changed byte range of each block, [lo, hi).
    uint16_t lo[2] = {0xFFFF, 0xFFFF};
    uint16_t hi[2] = {0, 0};

    uint16_t pos = PKT2_PARA + 1;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t tag = req[pos];
        const uint8_t ilen = req[pos + 1];
        const uint8_t *value = req + pos + 2;
        pos = static_cast<uint16_t>(pos + 2 + ilen);
        if (!valid_tag(tag)) continue;

        const MqttField &f = kFields[tag - 1];
        const uint8_t b = in_block2(tag) ? 1 : 0;
        if (b == 1 && block2 == nullptr) {
            block2 = static_cast<uint8_t *>(Heap_Malloc(MQTT_Block2_Size));
            if (block2 == nullptr) {
                Heap_Free(block1);
                return 1;
            }
            Flash_Read(block2, MQTT_Block2_Size, FLASH_MCU_MQTT_START_ADDRESS + MQTT_Block2_Offset);
        }
        const uint16_t at = static_cast<uint16_t>(f.offset - (b ? MQTT_Block2_Offset : MQTT_Block1_Offset));
        uint8_t *field = (b ? block2 : block1) + at;

        // The field as it should read: the value cut to the field, zero-filled.
        uint8_t want[MQTT_Text_Max];
        memset(want, 0, f.size);
        memcpy(want, value, ilen < f.max ? ilen : f.max);
        if (memcmp(field, want, f.size) != 0) {
            memcpy(field, want, f.size);
            if (at < lo[b]) lo[b] = at;
            if (at + f.size > hi[b]) hi[b] = static_cast<uint16_t>(at + f.size);
        }
        print_value(f, tag, field);
    }

    uint8_t st = FLASH_OK;
    if (hi[0] > lo[0])
        st = Flash_Write(block1 + lo[0], static_cast<uint16_t>(hi[0] - lo[0]),
                         FLASH_MCU_MQTT_START_ADDRESS + MQTT_Block1_Offset + lo[0]);
    if (st == FLASH_OK && hi[1] > lo[1])
        st = Flash_Write(block2 + lo[1], static_cast<uint16_t>(hi[1] - lo[1]),
                         FLASH_MCU_MQTT_START_ADDRESS + MQTT_Block2_Offset + lo[1]);
    Heap_Free(block2);
    Heap_Free(block1);
    if (st != FLASH_OK) Dbg_Println_Sys("PC_SET_MQTT Flash Fail:%d", st);
    return set_reply(st == FLASH_OK ? 1 : 0);
}

uint8_t ZUK_PC_READ_MQTT_Reported(const uint8_t *req, uint16_t len) {
    if (len < PKT2_PARA + 1u) return 2;
    const uint8_t count = req[PKT2_PARA];
    if (count == 0 || count > MQTT_Read_Tags_Max || PKT2_PARA + 1u + count > len) return 2;
    const uint8_t *tags = req + PKT2_PARA + 1;

    // Only what the requested items can take, each read straight from flash.
    uint16_t size = PKT2_PARA + 1;
    // A repeated tag counts again. Each field is counted at full width because Flash_Read below
    // fills all of it before the text is measured; less room would overrun the frame.
    for (uint8_t i = 0; i < count; ++i)
        size = static_cast<uint16_t>(size + 2 + (valid_tag(tags[i]) ? kFields[tags[i] - 1].size : 0));
    uint8_t *frame = static_cast<uint8_t *>(Heap_Malloc(size));
    if (frame == nullptr) return 1;

    uint16_t pos = PKT2_PARA + 1;
    uint8_t items = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t tag = tags[i];
        uint8_t *item = frame + pos;
        if (!valid_tag(tag)) {
            // The 0, 0 pair holds the unknown tag's place in the request's order but is not
            // counted in items.
            item[0] = 0;
            item[1] = 0;
            pos = static_cast<uint16_t>(pos + 2);
            continue;
        }
        const MqttField &f = kFields[tag - 1];
        uint16_t n = 0;
        if (f.print != nullptr) {  // the secret and the password stay empty
            Flash_Read(item + 2, f.size, FLASH_MCU_MQTT_START_ADDRESS + f.offset);
            n = tag == KEEPALIVE_CMD ? 2 : text_len(item + 2, f.size);
            print_value(f, tag, item + 2);
        }
        item[0] = tag;
        item[1] = static_cast<uint8_t>(n);
        // Only n bytes are kept, so the next item overwrites the unused tail of this field.
        pos = static_cast<uint16_t>(pos + 2 + n);
        ++items;
    }

    g_pc_test.DevSendSN = static_cast<uint8_t>(g_pc_test.DevSendSN + 1);
    frame[PKT2_ADD_FM] = BUS_Host_Addr;
    frame[PKT2_TYPE] = g_pc_test.DevSendSN;
    frame[PKT2_DevType] = BUS_PCTEST_DevType;
    frame[PKT2_ADD_TO] = BUS_Host_Addr;
    frame[PKT2_CMD] = MQTT_Reply_Read;
    frame[PKT2_PARA] = items;
    // Sealed after the last change to the frame, and with pos rather than size, since short texts
    // leave part of the allocation unused.
    BUS_Pkt2_Seal(frame, pos);
    ZUK_PC_TEST_Send(frame, pos);
    Heap_Free(frame);
    return 0;
}
