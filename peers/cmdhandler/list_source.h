// A list given when the service starts: the built-in sample list (for demonstrations and
// tests, never for production) or the names of a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "peers/cmdhandler/domain_source.h"

namespace cmdhandler {

std::unique_ptr<DomainSource> MakeSampleSource();
std::unique_ptr<DomainSource> MakeListSource(std::vector<std::u16string> names,
                                             std::string description);

} // namespace cmdhandler
