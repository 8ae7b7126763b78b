// The other side of cross-process cases: the test binary run again as
// "--peer ROLE ARGS...". Every role prints "ready" once it is set up and exits 0 on
// success; failures print "error <code>" and exit 1.
#pragma once

#include <string>
#include <vector>

namespace peer {

// Runs the role named by args[0]; returns the process exit code.
int Run(const std::vector<std::string>& args);

// What every role file's roles share: "error <what> <last error>" (returns 1), "ready", the
// parent's stop request awaited or held back, and a message by its short form ("-": empty;
// "big:N": N patterned bytes; else the text).
int Failed(const char* what);
void Ready();
void WaitForTerm();
void BlockTerm();
std::string Message(const std::string& what);

// The roles only one operating system has (posix/ or windows/os_roles.cpp); 2 for a role
// it does not know.
int RunOsRole(const std::vector<std::string>& args);

} // namespace peer
