// Motion vector decoding (ISO/IEC 13818-2 6.2.5.2, 7.6.3). To be written.
#include "slice/slice_decoder.h"

int32_t CMPEGSliceDec::DecodeMotionCode() { return 0; }
void CMPEGSliceDec::DecodeMotionVector(int32_t*, int32_t*, int, int, int, int, int) {}
void CMPEGSliceDec::DecodeMotionVectors(int, int32_t*, int32_t*, int32_t*, int, int, int,
                                        int, int, int) {}
void CMPEGSliceDec::DeriveDualPrimeVectors(int32_t*, int32_t, int32_t, const int32_t*) {}
