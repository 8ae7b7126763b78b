// One environment variable set (or removed) for the life of the object, then put back.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets or removes one variable of this process's environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

} // namespace testsupport
