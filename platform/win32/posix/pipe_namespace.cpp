#include "platform/win32/posix/pipe_namespace.h"

#include "platform/win32/posix/diagnostics.h"
#include "platform/win32/posix/sha256.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace win32_posix {
namespace {

constexpr char16_t kPrefix[] = u"\\\\.\\pipe\\";
constexpr std::size_t kPrefixLength = 9;
// Windows allows 256 characters for a pipe name.
constexpr std::size_t kMaxNameLength = 256;
constexpr const char* kDefaultDirectory = "/tmp/kestrane-pipes";

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    }
    return out;
}

bool WritableByOthers(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Every directory above the endpoint directory must be beyond other accounts' reach too:
// whoever can rename an ancestor can swap the whole tree. Root's and ours, and writable by
// others only when sticky (as /tmp), so that nobody moves what is not theirs.
bool SafeAncestors(const std::string& dir, bool& rootPrepared) {
    rootPrepared = false;
    std::string path = dir;
    bool parent = true;
    for (;;) {
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            return false; // relative paths are not trusted
        }
        path = slash == 0 ? "/" : path.substr(0, slash);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            return false;
        }
        if (WritableByOthers(st) && (st.st_mode & S_ISVTX) == 0) {
            return false;
        }
        if (parent) {
            // Only root can have made a directory in a root-owned parent that nobody else
            // writes to, so only root chose its owner: that owner is the services' account.
            rootPrepared = st.st_uid == 0 && !WritableByOthers(st);
            parent = false;
        }
        if (path == "/") {
            return true;
        }
    }
}

// Safe to hold endpoints: a real directory that belongs to root, to us, or to the account
// root prepared it for, and whose entries nobody else can remove or replace.
DWORD Trustworthy(const std::string& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
        Diagnose("pipe endpoint directory " + dir + " refused: not a directory");
        return ERROR_ACCESS_DENIED;
    }
    if (WritableByOthers(st) && (st.st_mode & S_ISVTX) == 0) {
        Diagnose("pipe endpoint directory " + dir +
                 " refused: other accounts may remove its entries (writable, not sticky)");
        return ERROR_ACCESS_DENIED;
    }
    bool rootPrepared = false;
    if (!SafeAncestors(dir, rootPrepared)) {
        Diagnose("pipe endpoint directory " + dir +
                 " refused: a directory above it is open to other accounts");
        return ERROR_ACCESS_DENIED;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && !rootPrepared) {
        Diagnose("pipe endpoint directory " + dir + " refused: it belongs to " +
                 AccountName(st.st_uid) + " and was not prepared by root");
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

} // namespace

static DWORD CheckDirectory(bool create, const std::string& dir);

DWORD ParsePipePath(LPCWSTR path, PipeName& name) {
    if (path == nullptr) {
        return ERROR_PATH_NOT_FOUND;
    }
    const std::u16string full(path);
    if (full.size() < kPrefixLength) {
        return ERROR_PATH_NOT_FOUND;
    }
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        if (FoldAscii(full[i]) != kPrefix[i]) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    name.folded = full.substr(kPrefixLength);
    if (name.folded.empty() || name.folded.size() > kMaxNameLength) {
        return ERROR_INVALID_NAME;
    }
    for (char16_t& c : name.folded) {
        c = FoldAscii(c);
    }
    // Hash the UTF-16LE code units themselves: no conversion can merge two names.
    std::string bytes;
    for (const char16_t c : name.folded) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    const auto digest = Sha256(bytes.data(), bytes.size());
    name.key = Hex(digest.data(), 16); // 128 bits
    name.readable = ToUtf8(name.folded);
    return ERROR_SUCCESS;
}

std::string PipeDirectoryPath() {
    const char* env = std::getenv("KESTRANE_PIPE_DIR");
    return env != nullptr && *env != '\0' ? env : kDefaultDirectory;
}

DWORD PipeDirectory(bool create, std::string& dir) {
    dir = PipeDirectoryPath();
    // Every pipe call checks the directory, and a run makes several in quick succession:
    // the full check runs again only when the directory itself changed (one lstat).
    struct Seen {
        std::string dir;
        dev_t dev = 0;
        ino_t ino = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        bool operator==(const Seen&) const = default;
    };
    static std::mutex mutex;
    static Seen checked;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        const Seen now{dir, st.st_dev, st.st_ino, st.st_mode, st.st_uid};
        {
            std::lock_guard lock(mutex);
            if (now == checked) {
                return ERROR_SUCCESS;
            }
        }
        const DWORD result = Trustworthy(dir, st);
        if (result == ERROR_SUCCESS) {
            std::lock_guard lock(mutex);
            checked = now;
        }
        return result;
    }
    return CheckDirectory(create, dir);
}

DWORD PipeDirectoryOwner(std::string& dir, uid_t& owner) {
    if (const DWORD error = PipeDirectory(false, dir); error != ERROR_SUCCESS) {
        return error;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    owner = st.st_uid;
    return ERROR_SUCCESS;
}

static DWORD CheckDirectory(bool create, const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return ERROR_ACCESS_DENIED;
        }
        if (!create) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (::mkdir(dir.c_str(), 0700) == 0) {
            // Every user that serves or calls a pipe creates endpoints here; the sticky bit
            // keeps each user's endpoints safe from the others. chmod: umask cut mkdir's mode.
            if (::chmod(dir.c_str(), 01777) != 0) {
                return ERROR_ACCESS_DENIED;
            }
        } else if (errno != EEXIST) {
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        }
        if (::lstat(dir.c_str(), &st) != 0) {
            return ERROR_ACCESS_DENIED;
        }
    }
    return Trustworthy(dir, st);
}

std::string MarkerPath(const std::string& dir, const std::string& key) {
    return dir + "/" + key + ".lock";
}

std::string SocketPath(const std::string& dir, const std::string& key, unsigned slot,
                       bool messageType, const std::string& tag) {
    return dir + "/" + key + "." + std::to_string(slot) + (tag.empty() ? "" : "." + tag) +
           (messageType ? ".msg" : ".byte");
}

bool ParseSocketEntry(const std::string& entry, const std::string& key, unsigned& slot,
                      bool& messageType) {
    if (entry.size() <= key.size() + 1 || entry.compare(0, key.size(), key) != 0 ||
        entry[key.size()] != '.') {
        return false;
    }
    const char* first = entry.data() + key.size() + 1;
    const char* last = entry.data() + entry.size();
    const auto [end, ec] = std::from_chars(first, last, slot);
    if (ec != std::errc{} || end == first) {
        return false;
    }
    std::string suffix(end, last);
    // An instance whose usual place was taken listens under a tagged name: ".<tag>.msg".
    if (const auto dot = suffix.find('.', 1); dot != std::string::npos) {
        const std::string tag = suffix.substr(1, dot - 1);
        const bool plain = !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
        });
        if (!plain) {
            return false;
        }
        suffix.erase(0, dot);
    }
    if (suffix == ".msg" || suffix == ".byte") {
        messageType = suffix == ".msg";
        return true;
    }
    return false;
}

std::string RandomHex() {
    std::uint64_t value = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                        sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        value = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace win32_posix
