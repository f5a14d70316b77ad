// The firmware's 1024-byte heap: exhaustion, reuse after free, merging.
#include <gtest/gtest.h>

#include "Platform/heap.h"

// Fills the allocator, frees the blocks and checks that the free count returns to the value read
// at the start. The heap sits behind global functions, so the tests give back what they took.
TEST(Heap, ExhaustsAndRecoversWhenBlocksAreFreed) {
    const size_t start = Heap_FreeBytes();
    void *a = Heap_Malloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Heap_Malloc(600), nullptr) << "a second 600-byte block cannot fit in 1 KB";
    void *b = Heap_Malloc(300);
    ASSERT_NE(b, nullptr);
    Heap_Free(a);
    Heap_Free(b);
    EXPECT_EQ(Heap_FreeBytes(), start) << "freed neighbours merge back into one block";
    // Room for 1000 of 1024 bytes exists only when the 600 and 300 byte blocks have joined again.
    void *c = Heap_Malloc(1000);
    EXPECT_NE(c, nullptr);
    Heap_Free(c);
}

TEST(Heap, RejectsZeroOversizeAndForeignPointers) {
    const size_t start = Heap_FreeBytes();
    EXPECT_EQ(Heap_Malloc(0), nullptr);
    EXPECT_EQ(Heap_Malloc(HEAP_SIZE + 1), nullptr);
    int local = 0;
    Heap_Free(&local);  // not from the heap: ignored
    Heap_Free(nullptr);
    EXPECT_EQ(Heap_FreeBytes(), start);
}

TEST(Heap, BlocksAreWordAligned) {
    void *a = Heap_Malloc(3);
    void *b = Heap_Malloc(5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4, 0u);
    Heap_Free(a);
    Heap_Free(b);
}
