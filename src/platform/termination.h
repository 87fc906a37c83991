// Whether SIGTERM or SIGHUP has asked the door to end: a wait that could last for ever (a
// caller's line that takes no more output, another node's lock) gives up when it has.
#pragma once

namespace brtr {

bool TerminationSignalled();

// Thrown by a wait below the door's own ones (a lock another node holds) that a termination
// signal ended: the visit ends as on any termination.
struct Terminated {};

}  // namespace brtr
