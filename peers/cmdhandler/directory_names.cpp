#include "peers/cmdhandler/directory_names.h"

#include <algorithm>
#include <optional>

namespace cmdhandler {

namespace {

// Strict UTF-8 to UTF-16: nothing for overlong forms, surrogates, values past U+10FFFF or
// broken sequences, which a lenient conversion would turn into U+FFFD and so into another name.
std::optional<std::u16string> StrictUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int more = b < 0x80         ? 0
                         : (b >> 5) == 6  ? 1
                         : (b >> 4) == 14 ? 2
                         : (b >> 3) == 30 ? 3
                                          : -1;
        if (more < 0 || text.size() - i <= static_cast<std::size_t>(more)) {
            return std::nullopt;
        }
        char32_t c = more == 0 ? b : b & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const auto t = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((t >> 6) != 2) {
                return std::nullopt;
            }
            c = (c << 6) | (t & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += static_cast<std::size_t>(more) + 1;
    }
    return out;
}

bool HasControl(const std::u16string& name) {
    return std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

// The name as a report may show it: printable ASCII kept, anything else as \xNN.
std::string Shown(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += ch;
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        }
    }
    return shown;
}

} // namespace

DomainLookup NamesOfDirectory(const std::string& ownDomain,
                              const std::vector<DirectoryDomain>& domains) {
    DomainLookup lookup;
    std::vector<std::u16string> names;
    bool joined = false;
    for (const DirectoryDomain& domain : domains) {
        if (!domain.networkDomain) {
            continue;
        }
        const std::optional<std::u16string> name = StrictUtf16(domain.flatName);
        const char* fault = !name               ? "not valid UTF-8"
                            : name->empty()     ? "empty"
                            : HasControl(*name) ? "holds a control character"
                                                : nullptr;
        if (fault != nullptr) {
            lookup.skipped.push_back("left out the domain name \"" + Shown(domain.flatName) +
                                     "\": " + fault);
            continue;
        }
        if (std::find(names.begin(), names.end(), *name) != names.end()) {
            continue;
        }
        if (domain.flatName == ownDomain) {
            joined = true;
            names.insert(names.begin(), *name);
        } else {
            names.push_back(*name);
        }
    }
    if (!joined) {
        lookup.why = ownDomain.empty()
                         ? "the host is not joined to a domain (winbind names no domain of its own)"
                         : "the host is not joined to a domain (its domain " + Shown(ownDomain) +
                               " is not among the network domains winbind lists)";
        return lookup;
    }
    lookup.names = std::move(names);
    return lookup;
}

} // namespace cmdhandler
