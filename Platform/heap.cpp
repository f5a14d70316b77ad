// First-fit heap over one static array. Each block has a 4-byte header:
// payload size (u16) and an in-use flag; neighbouring free blocks merge on
// free. Payloads are 4-byte aligned (the Cortex-M0 faults on unaligned words).
#include "Platform/heap.h"

#include <string.h>

namespace {

struct Header {
    uint16_t size;  // payload bytes
    uint16_t used;
};
static_assert(sizeof(Header) == 4);

alignas(4) uint8_t g_heap[HEAP_SIZE];
bool g_ready = false;

Header *at(size_t off) { return reinterpret_cast<Header *>(g_heap + off); }

void ready() {
    if (g_ready) return;
    g_ready = true;
    at(0)->size = HEAP_SIZE - sizeof(Header);
    at(0)->used = 0;
}

}  // namespace

extern "C" void *Heap_Malloc(size_t size) {
    ready();
    if (size == 0 || size > HEAP_SIZE) return nullptr;
    const size_t want = (size + 3u) & ~size_t{3};
    for (size_t off = 0; off < HEAP_SIZE; off += sizeof(Header) + at(off)->size) {
        Header *h = at(off);
        if (h->used || h->size < want) continue;
        if (h->size >= want + sizeof(Header) + 4) {  // split off the rest
            Header *rest = at(off + sizeof(Header) + want);
            rest->size = static_cast<uint16_t>(h->size - want - sizeof(Header));
            rest->used = 0;
            h->size = static_cast<uint16_t>(want);
        }
        h->used = 1;
        return g_heap + off + sizeof(Header);
    }
    return nullptr;
}

extern "C" void Heap_Free(void *p) {
    if (p == nullptr) return;
    ready();
    auto *bytes = static_cast<uint8_t *>(p);
    if (bytes < g_heap + sizeof(Header) || bytes >= g_heap + HEAP_SIZE) return;  // not ours
    at(static_cast<size_t>(bytes - g_heap) - sizeof(Header))->used = 0;
    // Merge every run of free blocks.
    for (size_t off = 0; off < HEAP_SIZE;) {
        Header *h = at(off);
        size_t next = off + sizeof(Header) + h->size;
        if (!h->used && next < HEAP_SIZE && !at(next)->used) {
            h->size = static_cast<uint16_t>(h->size + sizeof(Header) + at(next)->size);
            continue;
        }
        off = next;
    }
}

extern "C" size_t Heap_FreeBytes(void) {
    ready();
    size_t total = 0;
    for (size_t off = 0; off < HEAP_SIZE; off += sizeof(Header) + at(off)->size)
        if (!at(off)->used) total += at(off)->size;
    return total;
}

extern "C" size_t Heap_LargestFree(void) {
    ready();
    size_t best = 0;
    for (size_t off = 0; off < HEAP_SIZE; off += sizeof(Header) + at(off)->size)
        if (!at(off)->used && at(off)->size > best) best = at(off)->size;
    return best;
}
