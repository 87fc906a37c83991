// What every part of an open caller's line shares: whether the door closed it or the caller went.
#pragma once

namespace brtr {

struct LineState {
  bool closed = false;
  bool hung_up = false;

  bool Gone() const { return closed || hung_up; }
};

}  // namespace brtr
