#include "tests/support/wine.h"

namespace testsupport {

std::optional<std::string> WineVersion() {
    return std::nullopt; // Wine runs Windows programs; this is a native one
}

} // namespace testsupport
