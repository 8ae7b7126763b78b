// Running a peer as a Windows service: when the service control manager starts it (the image
// path the installer writes begins with --service), the peer runs inside the service's main
// function and reports its states to the manager; started any other way it is the console
// program it always was. On Linux systemd needs none of this (see service_notify.h).
#pragma once

namespace peers {

using ServeFunction = int (*)(int argc, char** argv);

// With "--service" as the first argument: connects to the service control manager as the
// service `name`, runs serve() without that argument and reports the exit code serve()
// returns as the service's. Otherwise serve(argc, argv). "--service" outside Windows, or from
// a console, is a usage error (exit status 2).
int RunAsServiceOrConsole(const wchar_t* name, int argc, char** argv, ServeFunction serve);

// True inside a run under the service control manager.
bool RunningAsService();

// The service's name (its event source's too); null outside a service.
const wchar_t* ServiceName();

// Ends the process at once with `code`, skipping static teardown (threads may still use the
// process's objects); a service first reports itself stopped with that code.
[[noreturn]] void ExitNow(int code);

} // namespace peers
