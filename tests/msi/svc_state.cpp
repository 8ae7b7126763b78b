// svc_state: what the service control manager says about a service, for the installer's
// scenario (msi_scenario.sh) under Wine. One request per run:
//   svc_state wait NAME STATE SECONDS  until QueryServiceStatusEx says STATE; exit 1 if never
//   svc_state query NAME               its status, or "absent" (exit 3) when not registered
//   svc_state config NAME              start type, account, image path, display name, description
//   svc_state stop NAME SECONDS        ControlService(STOP), then every state it passes until
//                                      STOPPED, with checkpoints and the exit codes
//   svc_state start NAME SECONDS       StartServiceW, then the states until RUNNING
//   svc_state image NAME COMMAND_LINE  ChangeServiceConfigW: a new image path (program and arguments)
//   svc_state record PID LEVEL TEXT    one LOG_WRITE record to the log server, claiming process PID
//                                      ("self": this one's) at LEVEL
//   svc_state sid                      the SID of this process's account
//   svc_state cgi SID PROGRAM          runs PROGRAM with KESTRANE_SERVICE_SID=SID, its standard
//                                      streams this one's; exits with its status. Wine puts the
//                                      machine's environment (the registry's) over what Unix
//                                      passes, so only a Windows parent can name another SID.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* StateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
    }
}

std::wstring Wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "(none)";
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

void Print(const char* name, const SERVICE_STATUS_PROCESS& s) {
    std::printf("%s %s pid=%lu checkpoint=%lu wait_hint=%lu exit=%lu specific=%lu accepts=0x%lx\n",
                name, StateName(s.dwCurrentState), static_cast<unsigned long>(s.dwProcessId),
                static_cast<unsigned long>(s.dwCheckPoint), static_cast<unsigned long>(s.dwWaitHint),
                static_cast<unsigned long>(s.dwWin32ExitCode),
                static_cast<unsigned long>(s.dwServiceSpecificExitCode),
                static_cast<unsigned long>(s.dwControlsAccepted));
    std::fflush(stdout);
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof status, &needed) != 0;
}

// Polls until `until`, printing each state (and checkpoint) as it changes.
bool Follow(const char* name, SC_HANDLE service, DWORD until, DWORD seconds) {
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
    SERVICE_STATUS_PROCESS last{};
    last.dwCurrentState = 0;
    for (;;) {
        SERVICE_STATUS_PROCESS now{};
        if (!Query(service, now)) {
            std::printf("%s: QueryServiceStatusEx failed, err=%lu\n", name,
                        static_cast<unsigned long>(GetLastError()));
            return false;
        }
        if (now.dwCurrentState != last.dwCurrentState || now.dwCheckPoint != last.dwCheckPoint) {
            Print(name, now);
            last = now;
        }
        if (now.dwCurrentState == until) {
            return true;
        }
        if (GetTickCount64() > deadline) {
            std::printf("%s: not %s within %lu s\n", name, StateName(until),
                        static_cast<unsigned long>(seconds));
            return false;
        }
        Sleep(5);
    }
}

DWORD StateOf(const char* text) {
    for (DWORD state = SERVICE_STOPPED; state <= SERVICE_PAUSED; ++state) {
        if (std::strcmp(text, StateName(state)) == 0) {
            return state;
        }
    }
    return 0;
}

int Config(const char* name, SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::string buffer(needed, '\0');
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) {
        std::printf("%s: QueryServiceConfigW failed, err=%lu\n", name,
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("%s start_type=%lu account=%s\n", name,
                static_cast<unsigned long>(config->dwStartType),
                Narrow(config->lpServiceStartName).c_str());
    std::printf("%s image=%s\n", name, Narrow(config->lpBinaryPathName).c_str());
    std::printf("%s display=%s\n", name, Narrow(config->lpDisplayName).c_str());
    needed = 0;
    QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::string more(needed + sizeof(SERVICE_DESCRIPTIONW), '\0');
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(more.data());
    if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<LPBYTE>(description),
                             static_cast<DWORD>(more.size()), &needed)) {
        std::printf("%s description=%s\n", name, Narrow(description->lpDescription).c_str());
    }
    return 0;
}

int Sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = sizeof buffer;
    wchar_t* text = nullptr;
    if (token == nullptr || !GetTokenInformation(token, TokenUser, buffer, size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        std::printf("no SID, err=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("%s\n", Narrow(text).c_str());
    LocalFree(text);
    return 0;
}

int Record(const char* pid, const char* level, const char* text) {
    const std::string claimed =
        std::strcmp(pid, "self") == 0 ? std::to_string(GetCurrentProcessId()) : pid;
    const std::wstring record = L"LOG_WRITE\t1797083930\t" + Wide(claimed.c_str()) + L"\t" +
                                Wide(claimed.c_str()) + L"\t" + Wide(level) +
                                L"\t.\\svc_state\t1\t" + Wide(text);
    const wchar_t* name = L"\\\\.\\pipe\\Log_ServerNamePipe";
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            WaitNamedPipeW(name, 200); // one instance: another client may hold it
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("cannot reach the log server, err=%lu\n",
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(pipe, record.c_str(),
                              static_cast<DWORD>((record.size() + 1) * sizeof(wchar_t)), &written,
                              nullptr);
    CloseHandle(pipe);
    return ok ? 0 : 1;
}

int Cgi(const char* sid, const char* program) {
    SetEnvironmentVariableW(L"KESTRANE_SERVICE_SID", Wide(sid).c_str());
    std::wstring line = L"\"" + Wide(program) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "cannot start %s, err=%lu\n", program,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "sid") == 0) {
        return Sid();
    }
    if (argc == 4 && std::strcmp(argv[1], "cgi") == 0) {
        return Cgi(argv[2], argv[3]);
    }
    if (argc == 5 && std::strcmp(argv[1], "record") == 0) {
        return Record(argv[2], argv[3], argv[4]);
    }
    if (argc < 3) {
        std::fputs("usage: svc_state wait|query|config|stop|start NAME [STATE] [SECONDS] | sid\n",
                   stderr);
        return 2;
    }
    const std::string request = argv[1];
    const char* name = argv[2];
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        std::printf("OpenSCManagerW failed, err=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    const SC_HANDLE service = OpenServiceW(manager, Wide(name).c_str(),
                                           SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG |
                                               SERVICE_STOP | SERVICE_START |
                                               SERVICE_CHANGE_CONFIG);
    if (service == nullptr) {
        const DWORD error = GetLastError();
        std::printf("%s %s (err=%lu)\n", name,
                    error == ERROR_SERVICE_DOES_NOT_EXIST ? "absent" : "cannot be opened",
                    static_cast<unsigned long>(error));
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? 3 : 1;
    }
    const auto seconds = [&](int at) {
        return static_cast<DWORD>(argc > at ? std::strtoul(argv[at], nullptr, 10) : 10);
    };
    if (request == "query") {
        SERVICE_STATUS_PROCESS status{};
        if (!Query(service, status)) {
            return 1;
        }
        Print(name, status);
        return 0;
    }
    if (request == "wait" && argc >= 4) {
        return Follow(name, service, StateOf(argv[3]), seconds(4)) ? 0 : 1;
    }
    if (request == "image" && argc == 4) {
        if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  Wide(argv[3]).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr)) {
            std::printf("%s: ChangeServiceConfigW failed, err=%lu\n", name,
                        static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        return Config(name, service);
    }
    if (request == "config") {
        return Config(name, service);
    }
    if (request == "stop") {
        SERVICE_STATUS answer{};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &answer)) {
            std::printf("%s: ControlService(STOP) failed, err=%lu\n", name,
                        static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("%s answered STOP with %s checkpoint=%lu wait_hint=%lu\n", name,
                    StateName(answer.dwCurrentState), static_cast<unsigned long>(answer.dwCheckPoint),
                    static_cast<unsigned long>(answer.dwWaitHint));
        return Follow(name, service, SERVICE_STOPPED, seconds(3)) ? 0 : 1;
    }
    if (request == "start") {
        if (!StartServiceW(service, 0, nullptr)) {
            std::printf("%s: StartServiceW failed, err=%lu\n", name,
                        static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        return Follow(name, service, SERVICE_RUNNING, seconds(3)) ? 0 : 1;
    }
    std::fputs("svc_state: unknown request\n", stderr);
    return 2;
}
