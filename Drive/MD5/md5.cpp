/*
 * Computes MD5 digests over bytes in RAM or bytes fetched block by block from the external SRAM or
 * flash. Both input paths share count_add for the running length and MD5Transform for the mixing,
 * and both leave a tail shorter than 64 bytes in the context's buffer. The order is MD5Init, then
 * the updates, then MD5Final, which clears the context, so another digest has to begin with
 * MD5Init again. The two MD5Digest functions run that sequence on a context of their own.
 */
#include "Drive/MD5/md5.h"

#include <string.h>

#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"

const uint8_t PADDING[64] = {0x80};

namespace {

constexpr uint32_t kBlock = 64;

inline uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts, four per round.
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Adds inputLen bytes to the bit count (with the carry into the high word);
// returns the buffer's fill before the addition.
uint32_t count_add(MD5_CTX *context, uint32_t inputLen) {
    // count[0] holds bits, so >> 3 gives bytes and the mask gives the place in the block: after 70
    // bytes it is 560 and index is 6.
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t bits = inputLen << 3;
    context->count[0] += bits;
    // An unsigned sum below one of its addends has wrapped, hence the carry. The three bits that
    // inputLen << 3 pushes out are added on their own as inputLen >> 29.
    if (context->count[0] < bits) context->count[1]++;
    context->count[1] += inputLen >> 29;
    return index;
}

using ReadFn = void (*)(uint8_t *buf, uint16_t len, uint32_t add);

void read_sram(uint8_t *buf, uint16_t len, uint32_t add) { SRAM_DMA_Read_Buff(buf, len, add); }
void read_flash(uint8_t *buf, uint16_t len, uint32_t add) { Flash_Read(buf, len, add); }

// MD5Update with the input read from external memory, one block at a time.
void update_from(MD5_CTX *context, uint32_t add, uint32_t inputLen, ReadFn read) {
    uint32_t index = count_add(context, inputLen);
    // Between 1 and 64. With 10 bytes held and 150 arriving it is 54: the buffer is completed and
    // transformed, one whole block follows from offset 54, and the last 32 bytes stay in the
    // buffer.
    const uint32_t partLen = kBlock - index;
    uint32_t i = 0;
    if (inputLen >= partLen) {
        read(&context->buffer[index], static_cast<uint16_t>(partLen), add);
        MD5Transform(context->state, context->buffer);
        uint8_t block[kBlock];
        for (i = partLen; i + (kBlock - 1) < inputLen; i += kBlock) {
            // The number of passes grows with inputLen, so the feeding has to happen inside the
            // loop.
            WDT_Feed();
            read(block, kBlock, add + i);
            MD5Transform(context->state, block);
        }
        index = 0;
    }
    // Nothing is read when the input ended on a block boundary. When no block was completed, i is
    // still 0 and the bytes are appended at index.
    if (inputLen > i) read(&context->buffer[index], static_cast<uint16_t>(inputLen - i), add + i);
}

}  // namespace

void Encode(uint8_t *output, const uint32_t *input, uint32_t len) {
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[j] = static_cast<uint8_t>(input[i]);
        output[j + 1] = static_cast<uint8_t>(input[i] >> 8);
        output[j + 2] = static_cast<uint8_t>(input[i] >> 16);
        output[j + 3] = static_cast<uint8_t>(input[i] >> 24);
    }
}

void Decode(uint32_t *output, const uint8_t *input, uint32_t len) {
    // Each byte is widened to uint32_t before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4)
        output[i] = uint32_t{input[j]} | (uint32_t{input[j + 1]} << 8) | (uint32_t{input[j + 2]} << 16) |
                    (uint32_t{input[j + 3]} << 24);
}

void MD5Init(MD5_CTX *context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    Decode(x, block, kBlock);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The registers move one place per step, so a single loop serves all rounds: i >> 4 selects
    // the function and the shift row, and g the message word. At i = 17, g is 86 & 15 = 6.
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t round = i >> 4;
        uint32_t f, g;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + x[g], kShift[round][i & 3]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof x);
}

void MD5Update(MD5_CTX *context, const uint8_t *input, uint32_t inputLen) {
    uint32_t index = count_add(context, inputLen);
    const uint32_t partLen = kBlock - index;
    uint32_t i = 0;
    if (inputLen >= partLen) {
        memcpy(&context->buffer[index], input, partLen);
        MD5Transform(context->state, context->buffer);
        for (i = partLen; i + (kBlock - 1) < inputLen; i += kBlock) MD5Transform(context->state, &input[i]);
        index = 0;
    }
    if (inputLen > i) memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(MD5_CTX *context, uint8_t digest[16]) {
    uint8_t bits[8];
    // The length is saved before padding, because the MD5Update calls below advance count as well.
    Encode(bits, context->count, 8);
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Fills the block up to byte 56, leaving 8 for the length. A fill of 3 takes 53 bytes, and a
    // fill of 60 takes 60, running into a second block. The result is 1 to 64, so PADDING is long
    // enough.
    const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(context, PADDING, padLen);
    MD5Update(context, bits, 8);
    Encode(digest, context->state, 16);
    memset(context, 0, sizeof *context);
}

void MD5_SRAM_Update(MD5_CTX *context, uint32_t add, uint32_t inputLen) {
    update_from(context, add, inputLen, read_sram);
}

void MD5_FLASH_Update(MD5_CTX *context, uint32_t add, uint32_t inputLen) {
    update_from(context, add, inputLen, read_flash);
}

void MD5Digest_SRAM(uint32_t add, uint32_t nInputSize, uint8_t *pszOutPut) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5_SRAM_Update(&ctx, add, nInputSize);
    MD5Final(&ctx, pszOutPut);
}

void MD5Digest_FLASH(uint32_t add, uint32_t nInputSize, uint8_t *pszOutPut) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5_FLASH_Update(&ctx, add, nInputSize);
    MD5Final(&ctx, pszOutPut);
}
