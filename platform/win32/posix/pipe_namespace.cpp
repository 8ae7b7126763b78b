#include "platform/win32/posix/pipe_namespace.h"

#include "platform/win32/posix/sha256.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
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

// Safe to hold endpoints: a real directory that only its owner can empty of other users'
// files (sticky and world-writable, as /tmp) or that belongs to us.
bool Trustworthy(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    const bool sharedSticky = (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return sharedSticky || st.st_uid == ::geteuid();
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

DWORD PipeDirectory(bool create, std::string& dir) {
    const char* env = std::getenv("KESTRANE_PIPE_DIR");
    dir = env != nullptr && *env != '\0' ? env : kDefaultDirectory;
    // A directory found sound stays so for a moment: every pipe call checks it, and a
    // run makes several calls in quick succession.
    static std::mutex mutex;
    static std::string checked;
    static std::chrono::steady_clock::time_point checkedAt;
    constexpr auto kRecheckAfter = std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        if (dir == checked && now - checkedAt < kRecheckAfter) {
            return ERROR_SUCCESS;
        }
    }
    const DWORD result = CheckDirectory(create, dir);
    if (result == ERROR_SUCCESS) {
        std::lock_guard lock(mutex);
        checked = dir;
        checkedAt = now;
    }
    return result;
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
    return Trustworthy(st) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::string MarkerPath(const std::string& dir, const std::string& key) {
    return dir + "/" + key + ".lock";
}

std::string SocketPath(const std::string& dir, const std::string& key, unsigned slot,
                       bool messageType) {
    return dir + "/" + key + "." + std::to_string(slot) + (messageType ? ".msg" : ".byte");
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
    const std::string suffix(end, last);
    if (suffix == ".msg" || suffix == ".byte") {
        messageType = suffix == ".msg";
        return true;
    }
    return false;
}

} // namespace win32_posix
