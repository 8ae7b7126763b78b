// The name prefix of KESTRANE_PIPE_PREFIX: Windows' pipe namespace is the machine's, so
// processes that must not meet another set's pipes (tests running side by side) put one
// prefix before every pipe name, fixed names included. Unset, names pass unchanged.
#include "platform/win32/windows/windows_api.h"

#include <cwchar>
#include <iterator>
#include <string>

namespace win32_windows {

namespace {

constexpr wchar_t kRoot[] = L"\\\\.\\pipe\\";
constexpr std::size_t kRootLength = std::size(kRoot) - 1;

// The variable as this process's environment holds it now; empty when unset.
std::wstring Prefix() {
    constexpr const wchar_t* kVariable = L"KESTRANE_PIPE_PREFIX";
    std::wstring value;
    for (;;) {
        // The size with its terminator, or 0 when unset; asked again if it grew meanwhile.
        const DWORD size = ::GetEnvironmentVariableW(kVariable, nullptr, 0);
        if (size == 0) {
            return {};
        }
        value.resize(size);
        const DWORD length = ::GetEnvironmentVariableW(kVariable, value.data(), size);
        if (length < size) {
            value.resize(length);
            return value;
        }
    }
}

} // namespace

const wchar_t* PipeNameInNamespace(const wchar_t* name, std::wstring& storage) {
    // Only a pipe's name: other paths, and the namespace itself, stay as they are.
    if (name == nullptr || _wcsnicmp(name, kRoot, kRootLength) != 0 || name[kRootLength] == L'\0') {
        return name;
    }
    const std::wstring prefix = Prefix();
    if (prefix.empty()) {
        return name;
    }
    storage.assign(name, kRootLength);
    storage += prefix;
    storage += name + kRootLength;
    return storage.c_str();
}

} // namespace win32_windows
