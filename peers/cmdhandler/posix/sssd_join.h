// Hosts joined to Active Directory with SSSD (realmd's default) run no winbind, which is
// what the directory source reads: such a host deserves more than "winbind not available".
#pragma once

#include <string>

namespace cmdhandler {

// What shows the host is joined with SSSD, e.g. "/etc/sssd/sssd.conf has id_provider = ad";
// empty when nothing does.
std::string SssdJoinEvidence();

} // namespace cmdhandler
