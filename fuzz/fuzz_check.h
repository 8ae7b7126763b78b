// What every fuzz target needs: a check that stops the run.
#pragma once

#include <cstdlib>

namespace fuzzcheck {

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace fuzzcheck
