// The near heap: blocks from the target's heap area, never freed, and the
// null pointer once the area cannot hold a request.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/unit/fake_dos.h"

TEST(NearHeap, HandsOutTheAreaInOrderThenRefuses)
{
    fake::reset();
    fake::dos().heap_start = far_ptr(0x1000, 0x2000);
    fake::dos().heap_length = 100;
    EXPECT_EQ(rt_malloc(30).raw, far_ptr(0x1000, 0x2000).raw);
    EXPECT_EQ(rt_malloc(60).raw, far_ptr(0x1000, 0x201E).raw);
    EXPECT_TRUE(ptr_is_null(rt_malloc(11)));
    EXPECT_EQ(rt_malloc(10).raw, far_ptr(0x1000, 0x205A).raw);
    EXPECT_TRUE(ptr_is_null(rt_malloc(1)));
}
