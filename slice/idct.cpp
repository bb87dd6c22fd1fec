// Inverse DCT family (to be written).
#include "slice/dsp.h"

void InitIdctDsp(IdctDsp* scalar, IdctDsp* vector, bool /*sse2*/) {
    scalar->inverse_dct_8x8 = nullptr;
    *vector = *scalar;
}
