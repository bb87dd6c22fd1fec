#include <gtest/gtest.h>
#include "zrzizare/kernel_codec.h"
TEST(Smoke, Registers) {
    ZrKernelCodecInfo info;
    EXPECT_EQ(ZrKernelCodecDLLInfo(&info), 1);
}
