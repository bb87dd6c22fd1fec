// Motion-compensated prediction (ISO/IEC 13818-2 7.6). To be written.
#include "slice/slice_decoder.h"

void CMPEGSliceDec::PredictMacroblock(int32_t, int32_t, int32_t, int32_t, const int32_t*,
                                      const int32_t*, const int32_t*) {}
