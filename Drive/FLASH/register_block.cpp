#include "Drive/FLASH/register_block.h"

#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MD5/md5.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"

static_assert(Register_OFFSET_LEN <= GLOBAL_LARGE_BUFF_SIZE);
// The name must end before the next field: 0x60 + 64 = 0xA0 is exactly where
// Register_UDPPeriodicTime_OFFSET begins, so one more byte would run into it.
static_assert(Register_ZUKServerDmName_OFFSET + Register_ZUKServerDmName_SIZE <= Register_UDPPeriodicTime_OFFSET);
static_assert(Register_TFTPDmName_OFFSET + Register_TFTPDmName_SIZE - 1 <= Register_OFFSET_LEN);

namespace {

constexpr uint16_t kBlockLen = static_cast<uint16_t>(Register_OFFSET_LEN);
// Must divide kBlockLen, since the compare loop handles whole chunks: 1024 / 32 gives 32 of them
// with nothing left over.
constexpr uint16_t kCompareChunk = 32;  // SRAM read size while comparing

// The copy's trailer: digest, then marker.
constexpr uint16_t kDigestLen = 16;
constexpr uint8_t kMarker[4] = {'R', 'B', 'K', '1'};
constexpr uint16_t kTrailerLen = kDigestLen + sizeof kMarker;
constexpr uint32_t kCopyTrailer = FLASH_Register_Copy_ADDRESS + kBlockLen;
static_assert(kBlockLen + kTrailerLen <= GLOBAL_LARGE_BUFF_SIZE);
static_assert(FLASH_Register_Copy_ADDRESS % FLASH_SECTOR_SIZE == 0 && kBlockLen + kTrailerLen <= FLASH_SECTOR_SIZE);
// The block is shorter than a sector, so it ends before the copy's sector begins, and rewriting
// that sector cannot touch it.
static_assert(FLASH_Register_Copy_ADDRESS >= FLASH_Register_Start_ADDRESS + FLASH_SECTOR_SIZE &&
              FLASH_Register_Copy_ADDRESS + FLASH_SECTOR_SIZE <= FLASH_Model_Revision_ADDRESS);

void digest_of(const uint8_t *data, uint8_t digest[kDigestLen]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, kBlockLen);
    MD5Final(&ctx, digest);
}

// The digest the copy's trailer holds; false when there is no trailer.
bool copy_trailer(uint8_t digest[kDigestLen]) {
    uint8_t t[kTrailerLen];
    Flash_Read(t, sizeof t, kCopyTrailer);
    if (memcmp(t + kDigestLen, kMarker, sizeof kMarker) != 0) return false;
    memcpy(digest, t, kDigestLen);
    return true;
}

// The copy is whole and the block at its address is not the same block: a
// save was cut short after the copy was written (or while the block at its
// address was). Streams both from flash; Global_Large_Buff is left alone.
bool copy_supersedes_block() {
    uint8_t kept[kDigestLen], d[kDigestLen];
    if (!copy_trailer(kept)) return false;
    // When the block already matches the trailer, the copy holds nothing different and is not
    // read. When neither matches, the copy itself is damaged and the answer is false too.
    MD5Digest_FLASH(FLASH_Register_Start_ADDRESS, kBlockLen, d);
    if (memcmp(d, kept, kDigestLen) == 0) return false;
    MD5Digest_FLASH(FLASH_Register_Copy_ADDRESS, kBlockLen, d);
    return memcmp(d, kept, kDigestLen) == 0;
}

// Global_Large_Buff[0, kBlockLen) -> the copy, its trailer after it.
uint8_t write_copy() {
    // The trailer goes behind the block in the same buffer, so the first kBlockLen bytes stay as
    // they are and can also serve write_block.
    digest_of(Global_Large_Buff, Global_Large_Buff + kBlockLen);
    memcpy(Global_Large_Buff + kBlockLen + kDigestLen, kMarker, sizeof kMarker);
    return Flash_Write_Own_Sector(Global_Large_Buff, kBlockLen + kTrailerLen, FLASH_Register_Copy_ADDRESS);
}

uint8_t write_block() { return Flash_Write(Global_Large_Buff, kBlockLen, FLASH_Register_Start_ADDRESS); }

uint32_t reg_dw(uint32_t offset) { return SRAM_Read_DW(SRAM_Register_Start_ADDRESS + offset); }
uint16_t reg_word(uint32_t offset) { return SRAM_Read_Word(SRAM_Register_Start_ADDRESS + offset); }

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

uint8_t host_name(uint32_t len_offset, uint32_t name_offset, uint8_t limit, char *name, uint16_t size) {
    if (name == nullptr || size == 0) return 0;
    name[0] = '\0';
    const uint8_t len = SRAM_Read_Byte(SRAM_Register_Start_ADDRESS + len_offset);
    // The length must leave room for the NUL in the caller's buffer and stay below the field size:
    // with limit 64, a length of 63 is taken, while 64 or an erased 0xFF is refused.
    if (len == 0 || len >= limit || len >= size) return 0;
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(name), len, SRAM_Register_Start_ADDRESS + name_offset);
    name[len] = '\0';
    if (!Register_HostName_Valid(name, len)) {
        name[0] = '\0';
        return 0;
    }
    return len;
}

}  // namespace

void Read_Flash_Register_Data(void) {
    memset(Global_Large_Buff, 0, kBlockLen);
    Flash_Read(Global_Large_Buff, kBlockLen, FLASH_Register_Start_ADDRESS);
    uint8_t kept[kDigestLen], d[kDigestLen];
    if (copy_trailer(kept)) {
        digest_of(Global_Large_Buff, d);
        if (memcmp(d, kept, kDigestLen) != 0) {
            Flash_Read(Global_Large_Buff, kBlockLen, FLASH_Register_Copy_ADDRESS);
            digest_of(Global_Large_Buff, d);
            if (memcmp(d, kept, kDigestLen) == 0) {
                Dbg_Println_Sys("Register block taken from its copy: the last save was cut short");
                const uint8_t st = write_block();
                if (st != FLASH_OK) Dbg_Println_Sys("Register block repair failed: %d", st);
            } else {
                // The copy was being written: the block at its address is whole.
                Flash_Read(Global_Large_Buff, kBlockLen, FLASH_Register_Start_ADDRESS);
            }
        }
    }
    SRAM_DMA_Write_Buff(Global_Large_Buff, kBlockLen, SRAM_Register_Start_ADDRESS);
}

uint8_t Retain_Flash_Register_Data(void) {
    memset(Global_Large_Buff, 0, kBlockLen);
    Flash_Read(Global_Large_Buff, kBlockLen, FLASH_Register_Start_ADDRESS);

    // Read in small chunks rather than byte by byte: same comparison, a
    // fraction of the bus transactions.
    bool changed = false;
    uint8_t chunk[kCompareChunk];
    for (uint16_t off = 0; off < kBlockLen; off = static_cast<uint16_t>(off + kCompareChunk)) {
        SRAM_Read_Buff(chunk, kCompareChunk, SRAM_Register_Start_ADDRESS + off);
        for (uint16_t i = 0; i < kCompareChunk; ++i) {
            if (Global_Large_Buff[off + i] != chunk[i]) {
                Global_Large_Buff[off + i] = chunk[i];
                changed = true;
            }
        }
    }
    if (!changed) return FLASH_OK;

    // Overwrite only what another whole block stands in for.
    uint8_t st;
    if (copy_supersedes_block()) {
        st = write_block();
        if (st == FLASH_OK) st = write_copy();
    } else {
        st = write_copy();
        if (st == FLASH_OK) st = write_block();
    }
    if (st != FLASH_OK) Dbg_Println_Sys("Register block save failed: %d", st);
    return st;
}

uint16_t Register_Get_WebServerPort(void) {
    const uint32_t v = reg_dw(Register_WebServerPort_OFFSET);
    // The field is 32 bits wide, so the range test comes before the cast: 70000 gives the default
    // instead of being cut to 4464.
    if (v == 0 || v >= 0xFFFF) return REGISTER_DEFAULT_WEB_SERVER_PORT;
    return static_cast<uint16_t>(v);
}

uint32_t Register_Get_NetOfflineTime(void) {
    const uint32_t v = reg_dw(Register_NetOfflineTime_OFFSET);
    if (v < 1000 || v > 7200000) return REGISTER_DEFAULT_NET_OFFLINE_MS;
    return v;
}

uint32_t Register_Get_UDPPeriodicTime(void) {
    const uint32_t v = reg_dw(Register_UDPPeriodicTime_OFFSET);
    if (v < 10000 || v > 7200000) return REGISTER_DEFAULT_UDP_PERIODIC_MS;
    return v;
}

uint16_t Register_Get_TFTPLOGPort(void) {
    const uint16_t v = reg_word(Register_TFTPLOGPort_OFFSET);
    if (v == 0 || v == 0xFFFF) return REGISTER_DEFAULT_TFTP_LOG_PORT;
    return v;
}

uint16_t Register_Get_TFTPLOGTime(void) {
    const uint16_t v = reg_word(Register_TFTPLOGTime_OFFSET);
    if (v == 0 || v > REGISTER_DEFAULT_TFTP_LOG_HOURS) return REGISTER_DEFAULT_TFTP_LOG_HOURS;
    return v;
}

uint8_t Register_Apply_NETMACKADDR(uint8_t mac[6]) {
    uint8_t b[4];
    SRAM_Read_Buff(b, sizeof b, SRAM_Register_Start_ADDRESS + Register_NETMACKADDR_OFFSET);
    // A single 0xFF byte is accepted; only all four together count as erased. mac[0] and mac[1]
    // stay as the caller set them.
    if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) return 0;
    memcpy(mac + 2, b, sizeof b);
    return 1;
}

bool Register_HostName_Valid(const char *name, uint16_t len) {
    if (name == nullptr || len == 0) return false;
    for (uint16_t i = 0; i < len; ++i)
        if (!host_char(name[i])) return false;
    return true;
}

uint8_t Register_Get_ZUKServerDmName(char *name, uint16_t size) {
    return host_name(Register_ZUKServerDmLen_OFFSET, Register_ZUKServerDmName_OFFSET,
                     Register_ZUKServerDmName_SIZE, name, size);
}

uint8_t Register_Get_TFTPDmName(char *name, uint16_t size) {
    return host_name(Register_TFTPDmLens_OFFSET, Register_TFTPDmName_OFFSET, Register_TFTPDmName_SIZE,
                     name, size);
}
