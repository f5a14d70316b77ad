// The firmware's only dynamic memory: a fixed 1024-byte heap, the same
// allocator on the chip and on the host, so exhaustion happens alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
enum : uint16_t { HEAP_SIZE = 1024 };
void *Heap_Malloc(size_t size);  // nullptr when no block fits
void Heap_Free(void *p);         // nullptr is ignored
size_t Heap_FreeBytes(void);     // sum of the free blocks' payloads
size_t Heap_LargestFree(void);
}
