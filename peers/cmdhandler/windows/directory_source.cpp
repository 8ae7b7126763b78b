// The directory on Windows: the trusts of the primary domain, as the domain controller
// locator reports them.
#include <memory>
#include <string>
#include <vector>

#include "peers/cmdhandler/directory_names.h"
#include "peers/cmdhandler/domain_source.h"
#include "peers/common/text.h"
#include "platform/win32/win32.h"

#include <dsgetdc.h>
#include <lm.h>
#include <ntsecapi.h>

namespace cmdhandler {

namespace {

class TrustSource final : public DomainSource {
public:
    DomainLookup Lookup() override {
        DomainLookup lookup;
        PDS_DOMAIN_TRUSTSW trusts = nullptr;
        ULONG count = 0;
        const DWORD error = DsEnumerateDomainTrustsW(
            nullptr, DS_DOMAIN_PRIMARY | DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_OUTBOUND, &trusts,
            &count);
        if (error != ERROR_SUCCESS) {
            lookup.why = "DsEnumerateDomainTrustsW failed, err=" + std::to_string(error) +
                         " (is the host joined to a domain?)";
            return lookup;
        }
        std::string own;
        std::vector<DirectoryDomain> listed;
        for (ULONG i = 0; i < count; ++i) {
            const DS_DOMAIN_TRUSTSW& t = trusts[i];
            const std::string name =
                t.NetbiosDomainName != nullptr
                    ? peers::ToUtf8(reinterpret_cast<const char16_t*>(t.NetbiosDomainName))
                    : std::string();
            if ((t.Flags & DS_DOMAIN_PRIMARY) != 0 && own.empty()) {
                own = name;
            }
            listed.push_back(
                {name, t.TrustType == TRUST_TYPE_UPLEVEL || t.TrustType == TRUST_TYPE_DOWNLEVEL});
        }
        NetApiBufferFree(trusts);
        return NamesOfDirectory(own, listed);
    }

    std::string Describe() const override { return "the directory (domain trusts)"; }
};

} // namespace

std::unique_ptr<DomainSource> MakeDirectorySource() {
    return std::make_unique<TrustSource>();
}

} // namespace cmdhandler
