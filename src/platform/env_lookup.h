// How the host reads its environment: one function from a variable's name to its value, so
// that tests can pass their own.
#pragma once

#include <functional>

namespace brtr {

// Looks up an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

}  // namespace brtr
