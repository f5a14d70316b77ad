// Cloud-connection parameters (MQTT) kept in the external flash beside the
// hardware revision texts, written and read by the PC test's 0x0D and 0x0E.
// The device secret and the password are write-only: never printed nor
// returned, and a memory read of their flash range gives 0xFF.
#pragma once
#include <stdint.h>

constexpr uint32_t FLASH_MCU_MQTT_START_ADDRESS = 0x8A080;

// Field offsets from FLASH_MCU_MQTT_START_ADDRESS.
constexpr uint16_t FLASH_MQTTINFO_ProductKey_OFFSET = 0x000;
constexpr uint16_t FLASH_MQTTINFO_DeviceName_OFFSET = 0x00C;
constexpr uint16_t FLASH_MQTTINFO_DeviceSecret_OFFSET = 0x04D;
constexpr uint16_t FLASH_MQTTINFO_ALiYunPublish_OFFSET = 0x06E;
constexpr uint16_t FLASH_MQTTINFO_ALiYunSublish_OFFSET = 0x0AF;
constexpr uint16_t FLASH_MQTTINFO_KeepAlive_OFFSET = 0x0F0;
constexpr uint16_t FLASH_MQTTINFO_Publish_OFFSET = 0x0F2;
constexpr uint16_t FLASH_MQTTINFO_Sublish_OFFSET = 0x133;
constexpr uint16_t FLASH_MQTTINFO_DomainName_OFFSET = 0x174;
constexpr uint16_t FLASH_MQTTINFO_ClientId_OFFSET = 0x1B5;
constexpr uint16_t FLASH_MQTTINFO_UserName_OFFSET = 0x1F6;
constexpr uint16_t FLASH_MQTTINFO_PassWord_OFFSET = 0x237;
constexpr uint16_t FLASH_MQTTINFO_END_OFFSET = 0x280;

// Two blocks, each written whole.
constexpr uint16_t MQTT_Block1_Offset = FLASH_MQTTINFO_ProductKey_OFFSET;
constexpr uint16_t MQTT_Block1_Size = 242;
constexpr uint16_t MQTT_Block2_Offset = FLASH_MQTTINFO_Publish_OFFSET;
constexpr uint16_t MQTT_Block2_Size = 390;
static_assert(MQTT_Block1_Offset + MQTT_Block1_Size == MQTT_Block2_Offset);
static_assert(MQTT_Block2_Offset + MQTT_Block2_Size <= FLASH_MQTTINFO_END_OFFSET);
static_assert(FLASH_MQTTINFO_PassWord_OFFSET + 65 == MQTT_Block2_Offset + MQTT_Block2_Size);

// Item tags.
enum MQTT_CMD : uint8_t {
    PRODUCTKEY_CMD = 1,
    DEVICE_NAME_CMD = 2,
    DEVICE_SECRET_CMD = 3,
    ALIYUN_PUBLISH_CMD = 4,
    ALIYUN_SUBLISH_CMD = 5,
    KEEPALIVE_CMD = 6,
    PUBLISH_CMD = 7,
    SUBLISH_CMD = 8,
    DOMAINNAME_CMD = 9,
    CLIENT_ID_CMD = 10,
    USERNAME_CMD = 11,
    PASSWORD_CMD = 12,
    CMD_END = 13,
};

constexpr uint16_t MQTT_DeviceSecret_Size = 33;
constexpr uint16_t MQTT_PassWord_Size = 65;

// Flash ranges that are never read out.
constexpr uint32_t FLASH_MQTT_SECRET_ADDRESS = FLASH_MCU_MQTT_START_ADDRESS + FLASH_MQTTINFO_DeviceSecret_OFFSET;
constexpr uint32_t FLASH_MQTT_SECRET_END = FLASH_MQTT_SECRET_ADDRESS + MQTT_DeviceSecret_Size;  // exclusive
constexpr uint32_t FLASH_MQTT_PASSWORD_ADDRESS = FLASH_MCU_MQTT_START_ADDRESS + FLASH_MQTTINFO_PassWord_OFFSET;
constexpr uint32_t FLASH_MQTT_PASSWORD_END = FLASH_MQTT_PASSWORD_ADDRESS + MQTT_PassWord_Size;  // exclusive

// True when the flash byte at addr belongs to the secret or the password.
inline bool PC_MQTT_Is_Hidden(uint32_t flash_addr) {
    return (flash_addr >= FLASH_MQTT_SECRET_ADDRESS && flash_addr < FLASH_MQTT_SECRET_END) ||
           (flash_addr >= FLASH_MQTT_PASSWORD_ADDRESS && flash_addr < FLASH_MQTT_PASSWORD_END);
}

// Largest reply of 0x0E: 9 bytes and 12 items of at most 65 bytes.
constexpr uint16_t MQTT_Read_Reply_Max = 9 + 12 * 67;
constexpr uint8_t MQTT_Read_Tags_Max = 12;

// 0x0D. req: the whole checked request (len bytes). Writes the items that
// differ from what is stored and replies 0x1D with 1. Returns 0 replied,
// 1 no working memory (no reply, nothing written).
uint8_t ZUK_PC_SET_MQTT_Reported(const uint8_t *req, uint16_t len);
// 0x0E. Replies 0x1E with the requested items. Returns 0 replied, 1 no
// working memory, 2 tag count 0, above 12 or more than the request holds
// (no reply).
uint8_t ZUK_PC_READ_MQTT_Reported(const uint8_t *req, uint16_t len);
