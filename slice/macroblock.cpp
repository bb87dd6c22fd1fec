// Macroblock layer (ISO/IEC 13818-2 6.2.5).
#include "slice/slice_decoder.h"

void CMPEGSliceDec::DecodeMacroblocks(SliceState* /*state*/) {
    // The macroblock loop is not built yet: a slice ends after its header.
}
