#include "peers/logserver/output_dir.h"

namespace logserver {

// The set-up script and systemd's unit own the directory's access here.
bool MakeOutputDirectoryOwn(const std::string&, std::string&) {
    return true;
}

} // namespace logserver
