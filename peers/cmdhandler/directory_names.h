// The rules that turn what a directory reports into the names the service answers with, the
// same for every operating system's directory.
#pragma once

#include <string>
#include <vector>

#include "peers/cmdhandler/domain_source.h"

namespace cmdhandler {

struct DirectoryDomain {
    std::string flatName; // the NetBIOS name, UTF-8 as the directory gives it
    // False for BUILTIN, the machine's own account database or a Kerberos realm: not a
    // network domain of Windows.
    bool networkDomain;
};

// The network domains' names: the host's own domain first, then the others in the
// directory's order, each once. A name that is empty, holds a control character (a line feed
// would split it in the reply) or is not valid UTF-8 is left out and listed in `skipped`,
// never cut. A host whose own domain is not among them is not joined: no names then.
DomainLookup NamesOfDirectory(const std::string& ownDomain,
                              const std::vector<DirectoryDomain>& domains);

} // namespace cmdhandler
