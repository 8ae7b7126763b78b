// Where the service's domain names come from: a list given at start (the sample list, a names
// file) or the directory the host belongs to.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cmdhandler {

struct DomainLookup {
    // Nothing when the source cannot say: that is never the same as an empty list, which
    // means the source answered and knows no domains.
    std::optional<std::vector<std::u16string>> names;
    std::string why;                  // when names is empty-handed: the reason, one line
    std::vector<std::string> skipped; // names left out, each with its reason, one line each
    // With names: what the administrator should know of the list, such as why it may be
    // shorter than expected; one line, empty when there is nothing to say.
    std::string note;
};

class DomainSource {
public:
    virtual ~DomainSource() = default;
    // May block for as long as the source takes; callers keep it off any run's way.
    virtual DomainLookup Lookup() = 0;
    // What the service reports it serves, e.g. "the directory (winbind)".
    virtual std::string Describe() const = 0;
    // False for a list that never changes: asked once, never aged, no thread for it.
    virtual bool Changes() const { return true; }
};

// The domains of the directory the host is joined to: on Linux Samba's winbind, on Windows
// the domain trusts of the primary domain.
std::unique_ptr<DomainSource> MakeDirectorySource();

} // namespace cmdhandler
