// Prediction kernels family (to be written).
#include "slice/dsp.h"

void InitPredictDsp(PredictDsp* scalar, PredictDsp* vector, bool /*sse2*/) {
    *scalar = PredictDsp{};
    *vector = *scalar;
}
