// Block kernels family (to be written).
#include "slice/dsp.h"

void InitBlockDsp(BlockDsp* scalar, BlockDsp* vector, bool /*sse2*/) {
    *scalar = BlockDsp{};
    *vector = *scalar;
}
