// MD5 (RFC 1321) over RAM data, and streamed from the external SRAM or flash
// in 64-byte blocks with the watchdog fed once per block.
#pragma once
#include <stdint.h>

struct MD5_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // bits taken, low word first
    uint8_t buffer[64];  // partial block
};

extern const uint8_t PADDING[64];

void MD5Init(MD5_CTX *context);
void MD5Update(MD5_CTX *context, const uint8_t *input, uint32_t inputLen);
// Pads, writes the digest to digest[16] and clears the context.
void MD5Final(MD5_CTX *context, uint8_t digest[16]);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// Little-endian words <-> bytes; len in bytes, a multiple of 4.
void Encode(uint8_t *output, const uint32_t *input, uint32_t len);
void Decode(uint32_t *output, const uint8_t *input, uint32_t len);

// MD5Update with the input read from the external memory at add.
void MD5_SRAM_Update(MD5_CTX *context, uint32_t add, uint32_t inputLen);
void MD5_FLASH_Update(MD5_CTX *context, uint32_t add, uint32_t inputLen);

// Digest of nInputSize bytes from add into pszOutPut[16].
void MD5Digest_SRAM(uint32_t add, uint32_t nInputSize, uint8_t *pszOutPut);
void MD5Digest_FLASH(uint32_t add, uint32_t nInputSize, uint8_t *pszOutPut);
