// The platform layer on Windows: the real API from <windows.h>, plus what the system's
// code needs beyond it. Included through platform/win32/win32.h only.
//
// The system's wide text is char16_t; Windows' is wchar_t, also 16-bit UTF-16 here. The
// overloads below take char16_t and forward; this is the one place that casts between them.
// They are templates constrained to char16_t so that a null name still picks the real
// function unambiguously.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <concepts>
#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide text");

namespace win32_windows {

template <class C>
    requires std::same_as<C, char16_t>
inline const wchar_t* Wide(const C* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

template <class C>
    requires std::same_as<C, char16_t>
inline wchar_t* Wide(C* text) {
    return reinterpret_cast<wchar_t*>(text);
}

// `name` with KESTRANE_PIPE_PREFIX put after "\\.\pipe\" when it names a pipe and the
// variable is set (pipe_names.cpp); otherwise `name` itself. A changed name lives in `storage`.
const wchar_t* PipeNameInNamespace(const wchar_t* name, std::wstring& storage);

// The calls tests can steer (platform/win32/test_hooks.h); each forwards to the real one
// unless a test set it otherwise.
DWORD GetTickCount();
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                        DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);

} // namespace win32_windows

namespace win32_windows {

template <class C>
    requires std::same_as<C, char16_t>
inline HANDLE CreateNamedPipeW(const C* lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD nOutBufferSize, DWORD nInBufferSize,
                               DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    return win32_windows::CreateNamedPipeW(Wide(lpName), dwOpenMode, dwPipeMode, nMaxInstances,
                                           nOutBufferSize, nInBufferSize, nDefaultTimeOut,
                                           lpSecurityAttributes);
}

} // namespace win32_windows

template <class C>
    requires std::same_as<C, char16_t>
inline HANDLE CreateFileW(const C* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    std::wstring name;
    return ::CreateFileW(win32_windows::PipeNameInNamespace(win32_windows::Wide(lpFileName), name),
                         dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
}

template <class C>
    requires std::same_as<C, char16_t>
inline BOOL WaitNamedPipeW(const C* lpNamedPipeName, DWORD nTimeOut) {
    std::wstring name;
    return ::WaitNamedPipeW(
        win32_windows::PipeNameInNamespace(win32_windows::Wide(lpNamedPipeName), name), nTimeOut);
}

template <class C>
    requires std::same_as<C, char16_t>
inline HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, const C* lpName) {
    return ::CreateEventW(lpEventAttributes, bManualReset, bInitialState,
                          win32_windows::Wide(lpName));
}

template <class C>
    requires std::same_as<C, char16_t>
inline HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset,
                                   const C* lpTimerName) {
    return ::CreateWaitableTimerW(lpTimerAttributes, bManualReset,
                                  win32_windows::Wide(lpTimerName));
}

template <class C>
    requires std::same_as<C, char16_t>
inline int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                               int cbMultiByte, C* lpWideCharStr, int cchWideChar) {
    return ::MultiByteToWideChar(CodePage, dwFlags, lpMultiByteStr, cbMultiByte,
                                 win32_windows::Wide(lpWideCharStr), cchWideChar);
}

template <class C>
    requires std::same_as<C, char16_t>
inline int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const C* lpWideCharStr,
                               int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                               LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    return ::WideCharToMultiByte(CodePage, dwFlags, win32_windows::Wide(lpWideCharStr),
                                 cchWideChar, lpMultiByteStr, cbMultiByte, lpDefaultChar,
                                 lpUsedDefaultChar);
}

template <class C>
    requires std::same_as<C, char16_t>
inline DWORD GetNamedSecurityInfoW(const C* pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                   PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                   PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    std::wstring name;
    return ::GetNamedSecurityInfoW(
        win32_windows::PipeNameInNamespace(win32_windows::Wide(pObjectName), name), ObjectType,
        SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor);
}

template <class C>
    requires std::same_as<C, char16_t>
inline BOOL ConvertStringSidToSidW(const C* StringSid, PSID* Sid) {
    return ::ConvertStringSidToSidW(win32_windows::Wide(StringSid), Sid);
}

// The steerable calls, as <windows.h> itself maps CreateEvent onto CreateEventW.
#define GetTickCount win32_windows::GetTickCount
#define GetModuleFileNameA win32_windows::GetModuleFileNameA
#define CreateNamedPipeW win32_windows::CreateNamedPipeW
