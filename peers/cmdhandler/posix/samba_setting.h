// Samba's effective configuration, as its own `testparm` reads it (includes, registry shares
// and defaults resolved): the only sure way to learn what winbind was told.
#pragma once

#include <optional>
#include <string>

namespace cmdhandler {

// The value of a [global] parameter, e.g. "No"; nothing when testparm cannot say, with the
// reason in `why`. Runs `testparm` and waits for it at most a few seconds.
std::optional<std::string> SambaSetting(const std::string& parameter, std::string& why);

} // namespace cmdhandler
