#include "peers/common/service_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peers {

int RunAsServiceOrConsole(const wchar_t*, int argc, char** argv, ServeFunction serve) {
    if (argc > 1 && std::strcmp(argv[1], "--service") == 0) {
        std::fputs("--service: there is no Windows service control manager here; systemd runs "
                   "the program as it is\n",
                   stderr);
        return 2;
    }
    return serve(argc, argv);
}

bool RunningAsService() {
    return false;
}

const wchar_t* ServiceName() {
    return nullptr;
}

void ExitNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace peers
