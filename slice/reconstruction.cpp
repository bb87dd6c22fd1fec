// Macroblock reconstruction. To be written.
#include "slice/slice_decoder.h"

void CMPEGSliceDec::ReconstructMacroblock(int32_t, int32_t, int32_t, const int32_t*,
                                          const int32_t*, const int32_t*, int32_t) {}
int32_t CMPEGSliceDec::IsMacroblockInPicture(int32_t, int32_t) const { return 0; }
void CMPEGSliceDec::WriteBlock(int, int32_t, int32_t, int32_t, int) {}
