#include "platform/win32/posix/object_names.h"

#include <map>
#include <mutex>

namespace win32_posix {

NamedResult OpenOrCreateNamed(const std::u16string& name,
                              const std::function<bool(const KernelObject&)>& isSameKind,
                              const std::function<std::shared_ptr<KernelObject>()>& make) {
    static std::mutex* mutex = new std::mutex;
    static auto* names = new std::map<std::u16string, std::weak_ptr<KernelObject>>;

    std::lock_guard lock(*mutex);
    std::erase_if(*names, [](const auto& entry) { return entry.second.expired(); });
    if (const auto it = names->find(name); it != names->end()) {
        if (auto existing = it->second.lock()) {
            if (!isSameKind(*existing)) {
                return {nullptr, false, ERROR_INVALID_HANDLE};
            }
            return {std::move(existing), true, ERROR_ALREADY_EXISTS};
        }
    }
    auto created = make();
    if (!created) {
        return {nullptr, false, ERROR_NO_SYSTEM_RESOURCES};
    }
    (*names)[name] = created;
    return {std::move(created), false, ERROR_SUCCESS};
}

} // namespace win32_posix
