// What winbind reports of each domain (wbcListTrusts), one line a domain:
//   NAME type=N flags=0xN via=ROUTING
// for the tests to pin down the trust types the service's naming rules meet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <wbclient.h>
}

int main() {
    struct wbcDomainInfo* domains = nullptr;
    std::size_t count = 0;
    const wbcErr error = wbcListTrusts(&domains, &count);
    if (!WBC_ERROR_IS_OK(error)) {
        std::fprintf(stderr, "wbcListTrusts: %s\n", wbcErrorString(error));
        return 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        struct wbcDomainInfo& d = domains[i];
        std::printf("%s type=%u flags=0x%x via=%s\n", d.short_name != nullptr ? d.short_name : "",
                    d.trust_type, d.trust_flags, d.trust_routing != nullptr ? d.trust_routing : "");
        std::free(d.trust_routing); // wbcFreeMemory leaves it behind
        d.trust_routing = nullptr;
    }
    wbcFreeMemory(domains);
    return 0;
}
