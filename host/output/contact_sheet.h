// SPDX-License-Identifier: BSD-2-Clause
// The contact sheet: chosen frames shrunk to thumbnails in a grid, each
// labelled with its display number and picture type, written as one PNG.
#ifndef ZRDEC_CONTACT_SHEET_H
#define ZRDEC_CONTACT_SHEET_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/output/output.h"

namespace zrdec {

// Frames a contact sheet shows: `count` evenly spaced display numbers from
// first .. first + available - 1, both ends included.
std::vector<uint64_t> SheetFrameNumbers(uint64_t first, uint64_t available, int count);

// The PNG writer of the contact sheet of the given frames.
std::unique_ptr<FrameWriter> CreateContactSheetWriter(const std::string& path,
                                                      std::vector<uint64_t> numbers);

}  // namespace zrdec

#endif  // ZRDEC_CONTACT_SHEET_H
