// Coefficient decoding and inverse quantisation (ISO/IEC 13818-2 7.2-7.4). To be written.
#include "slice/slice_decoder.h"

int32_t CMPEGSliceDec::DecodeLumaDCDiff() { return 0; }
int32_t CMPEGSliceDec::DecodeChromaDCDiff() { return 0; }
void CMPEGSliceDec::DecodeIntraBlockMpeg2(int, int32_t*) {}
void CMPEGSliceDec::DecodeIntraBlockMpeg1(int, int32_t*) {}
void CMPEGSliceDec::DecodeNonIntraBlockMpeg2(int) {}
void CMPEGSliceDec::DecodeNonIntraBlockMpeg1(int) {}
void CMPEGSliceDec::MismatchControl(int16_t*) {}
