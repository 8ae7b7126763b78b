// LoadLibraryA, GetProcAddress and FreeLibrary over the dynamic linker.
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/module_loading.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>

using namespace win32_posix;

namespace {

class Module final : public KernelObject {
public:
    explicit Module(void* dl) : m_dl(dl) {}
    ~Module() override { ::dlclose(m_dl); }
    void* dl() const { return m_dl; }

private:
    void* m_dl;
};

} // namespace

std::optional<std::string> win32_posix::LoadedModulePath(HMODULE hModule) {
    const auto module = LookupHandleAs<Module>(hModule);
    if (!module) {
        return std::nullopt;
    }
    link_map* map = nullptr;
    if (::dlinfo(module->dl(), RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        map->l_name != nullptr) {
        return std::string(map->l_name);
    }
    return std::string();
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND); // no name names no module, as Windows says
        return nullptr;
    }
    void* dl = ::dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HANDLE h = InsertHandle(std::make_shared<Module>(dl));
    if (h == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return static_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const auto module = LookupHandleAs<Module>(hModule);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (lpProcName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* symbol = ::dlsym(module->dl(), lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC proc;
    static_assert(sizeof proc == sizeof symbol);
    std::memcpy(&proc, &symbol, sizeof proc);
    return proc;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!LookupHandleAs<Module>(hLibModule) || !RemoveHandle(hLibModule)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

