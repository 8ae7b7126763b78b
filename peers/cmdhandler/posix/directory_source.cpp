// The directory on Linux: Samba's winbind, asked through libwbclient as its own tools do.
#include <memory>
#include <string>
#include <vector>

// The header declares a C library without saying so.
extern "C" {
#include <wbclient.h>
}

#include "peers/cmdhandler/directory_names.h"
#include "peers/cmdhandler/domain_source.h"

namespace cmdhandler {

namespace {

template <typename T>
struct WbcFree {
    void operator()(T* p) const { wbcFreeMemory(p); }
};

std::string Failure(const char* call, wbcErr error) {
    std::string why = std::string(call) + " failed: " + wbcErrorString(error);
    if (error == WBC_ERR_WINBIND_NOT_AVAILABLE) {
        why += " (is winbind running? `wbinfo -m` should list the domains)";
    }
    return why;
}

class WinbindSource final : public DomainSource {
public:
    WinbindSource() : context_(wbcCtxCreate()) {}
    ~WinbindSource() override {
        if (context_ != nullptr) {
            wbcCtxFree(context_);
        }
    }
    WinbindSource(const WinbindSource&) = delete;
    WinbindSource& operator=(const WinbindSource&) = delete;

    DomainLookup Lookup() override {
        DomainLookup lookup;
        if (context_ == nullptr) {
            lookup.why = "cannot make a winbind client context (out of memory)";
            return lookup;
        }
        struct wbcInterfaceDetails* rawDetails = nullptr;
        wbcErr error = wbcCtxInterfaceDetails(context_, &rawDetails);
        const std::unique_ptr<struct wbcInterfaceDetails, WbcFree<struct wbcInterfaceDetails>>
            details(rawDetails);
        if (!WBC_ERROR_IS_OK(error)) {
            lookup.why = Failure("wbcInterfaceDetails", error);
            return lookup;
        }
        struct wbcDomainInfo* rawDomains = nullptr;
        std::size_t count = 0;
        error = wbcCtxListTrusts(context_, &rawDomains, &count);
        const std::unique_ptr<struct wbcDomainInfo, WbcFree<struct wbcDomainInfo>> domains(
            rawDomains);
        if (!WBC_ERROR_IS_OK(error)) {
            lookup.why = Failure("wbcListTrusts", error);
            return lookup;
        }
        std::vector<DirectoryDomain> listed;
        for (std::size_t i = 0; i < count; ++i) {
            const struct wbcDomainInfo& d = rawDomains[i];
            listed.push_back({d.short_name != nullptr ? d.short_name : "",
                              d.trust_type != WBC_DOMINFO_TRUSTTYPE_LOCAL});
        }
        const char* own = details->netbios_domain != nullptr ? details->netbios_domain : "";
        return NamesOfDirectory(own, listed);
    }

    std::string Describe() const override { return "the directory (winbind)"; }

private:
    struct wbcContext* context_;
};

} // namespace

std::unique_ptr<DomainSource> MakeDirectorySource() {
    return std::make_unique<WinbindSource>();
}

} // namespace cmdhandler
