// The directory on Linux: Samba's winbind, asked through libwbclient as its own tools do.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The header declares a C library without saying so.
extern "C" {
#include <wbclient.h>
}

#include "peers/cmdhandler/directory_names.h"
#include "peers/cmdhandler/domain_source.h"
#include "peers/cmdhandler/posix/samba_setting.h"
#include "peers/cmdhandler/posix/sssd_join.h"

namespace cmdhandler {

namespace {

template <typename T>
struct WbcFree {
    void operator()(T* p) const { wbcFreeMemory(p); }
};

constexpr const char* kScanSetting = "winbind scan trusted domains";

// wbcFreeMemory frees each domain's names but not its trust_routing ("Routed (via DOM1)" on a
// member that scans trusted domains), which would leak at every refresh. Freed here and
// cleared, so that a library that frees it itself frees a null pointer.
void ReleaseRouting(struct wbcDomainInfo* domains, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::free(domains[i].trust_routing);
        domains[i].trust_routing = nullptr;
    }
}

std::string Failure(const char* call, wbcErr error) {
    std::string why = std::string(call) + " failed: " + wbcErrorString(error);
    if (error != WBC_ERR_WINBIND_NOT_AVAILABLE) {
        return why;
    }
    if (const std::string sssd = SssdJoinEvidence(); !sssd.empty()) {
        return why + ": this host is joined with SSSD (" + sssd +
               "), not winbind, and this service reads the domains from winbind; join it "
               "with winbind instead: install winbind and samba-common-bin (samba-winbind "
               "and samba-common-tools on Red Hat) and run `realm join "
               "--client-software=winbind DOMAIN` (for every join: default-client = winbind "
               "in [active-directory] of /etc/realmd.conf), or `net ads join` with security "
               "= ads in smb.conf, then start winbind";
    }
    return why + " (is winbind running? `wbinfo -m` should list the domains)";
}

// A domain member's winbind lists trusted domains only when told to scan for them (Samba's
// default since 4.8 is not to): a list of the own domain alone then says nothing of trusts.
std::string MemberNote(const std::string& own) {
    std::string why;
    const std::optional<std::string> scan = SambaSetting(kScanSetting, why);
    if (scan && (*scan == "Yes" || *scan == "yes")) {
        return {}; // winbind looked: the domain trusts nothing
    }
    const std::string fix = std::string("set `") + kScanSetting +
                            " = yes` in [global] of smb.conf and restart winbind to list "
                            "the domains " + own + " trusts";
    if (scan) {
        return "winbind lists no domain trusted by " + own + ": on this domain member `" +
               kScanSetting + "` is " + *scan + " (Samba's default), so winbind does not "
               "look for them; " + fix;
    }
    return "winbind lists no domain trusted by " + own + ", and whether it looks for them is "
           "unknown (" + why + "); if " + own + " trusts domains, " + fix;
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
        const std::string own = details->netbios_domain != nullptr ? details->netbios_domain : "";
        std::vector<DirectoryDomain> listed;
        bool member = false; // winbind calls the own domain WKSTA on a member, RWDC on a DC
        for (std::size_t i = 0; i < count; ++i) {
            const struct wbcDomainInfo& d = rawDomains[i];
            const std::string name = d.short_name != nullptr ? d.short_name : "";
            listed.push_back({name, d.trust_type != WBC_DOMINFO_TRUSTTYPE_LOCAL});
            member = member || (name == own && d.trust_type == WBC_DOMINFO_TRUSTTYPE_WKSTA);
        }
        ReleaseRouting(rawDomains, count);
        DomainLookup result = NamesOfDirectory(own, listed);
        if (member && result.names && result.names->size() == 1) {
            result.note = MemberNote(own);
        }
        return result;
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
