// Draws the screen model on a terminal: a pure function from two screens to bytes.
#pragma once

#include <string>

#include "platform/screen.h"

namespace brtr {

struct TerminalSize {
  int rows = kScreenRows;
  int cols = kScreenCols;
};

// Bytes that turn a terminal showing `prev` into one showing `next`: only the cells that
// changed, PC colours as SGR codes, CP437 as UTF-8, then the cursor and its visibility.
// The 80x25 area sits at the terminal's top left; what does not fit is left out.
std::string RenderDiff(const Screen& prev, const Screen& next, TerminalSize size);

// Bytes that draw `next` on a terminal in any state: blank it, then draw every cell.
std::string RenderFull(const Screen& next, TerminalSize size);

}  // namespace brtr
