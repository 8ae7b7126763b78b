#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace testsupport {

// An empty value removes the variable: the C runtime's way.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

} // namespace testsupport
