// Whether SIGTERM or SIGHUP has asked the door to end: a wait that could last for ever (a
// caller's line that takes no more output) gives up when it has.
#pragma once

namespace brtr {

bool TerminationSignalled();

}  // namespace brtr
