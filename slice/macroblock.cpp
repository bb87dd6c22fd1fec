// Macroblock layer (ISO/IEC 13818-2 6.2.5). To be written.
#include "slice/slice_decoder.h"

void CMPEGSliceDec::DecodeMacroblocks(SliceState*) {}
int32_t CMPEGSliceDec::DecodeMacroblock(SliceState*) { return 0; }
void CMPEGSliceDec::DecodeSkippedMacroblock(SliceState*) {}
MacroblockModes CMPEGSliceDec::DecodeMacroblockModes(SliceState*) { return {}; }
int32_t CMPEGSliceDec::GetMacroblockType() { return 0; }
int32_t CMPEGSliceDec::GetCodedBlockPattern() { return 0; }
