#include "tests/strict_json/strict_json.h"

#include <cstdint>

namespace strictjson {
namespace {

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<Value> Document() {
        Value v;
        SkipSpace();
        if (!ReadValue(v, 0)) {
            return std::nullopt;
        }
        SkipSpace();
        if (m_at != m_text.size()) {
            return std::nullopt;
        }
        return v;
    }

private:
    static constexpr int kMaxDepth = 64;

    bool AtEnd() const { return m_at >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_at]; }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++m_at;
        }
    }
    bool Literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    bool ReadValue(Value& v, int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        switch (Peek()) {
        case '{':
            return ReadObject(v, depth);
        case '[':
            return ReadArray(v, depth);
        case '"':
            v.kind = Value::Kind::String;
            return ReadString(v.text);
        case 't':
            v.kind = Value::Kind::Bool;
            v.text = "true";
            return Literal("true");
        case 'f':
            v.kind = Value::Kind::Bool;
            v.text = "false";
            return Literal("false");
        case 'n':
            v.kind = Value::Kind::Null;
            return Literal("null");
        default:
            v.kind = Value::Kind::Number;
            return ReadNumber(v.text);
        }
    }

    bool ReadObject(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        ++m_at;
        SkipSpace();
        if (Peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            SkipSpace();
            std::string name;
            if (Peek() != '"' || !ReadString(name)) {
                return false;
            }
            SkipSpace();
            if (Peek() != ':') {
                return false;
            }
            ++m_at;
            SkipSpace();
            Value member;
            if (!ReadValue(member, depth + 1)) {
                return false;
            }
            v.names.push_back(std::move(name));
            v.members.push_back(std::move(member));
            SkipSpace();
            if (Peek() == ',') {
                ++m_at;
                continue;
            }
            if (Peek() == '}') {
                ++m_at;
                return true;
            }
            return false;
        }
    }

    bool ReadArray(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        ++m_at;
        SkipSpace();
        if (Peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            SkipSpace();
            Value item;
            if (!ReadValue(item, depth + 1)) {
                return false;
            }
            v.items.push_back(std::move(item));
            SkipSpace();
            if (Peek() == ',') {
                ++m_at;
                continue;
            }
            if (Peek() == ']') {
                ++m_at;
                return true;
            }
            return false;
        }
    }

    bool ReadNumber(std::string& out) {
        const std::size_t start = m_at;
        if (Peek() == '-') {
            ++m_at;
        }
        if (Peek() == '0') {
            ++m_at;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) {
                ++m_at;
            }
        } else {
            return false;
        }
        if (Peek() == '.') {
            ++m_at;
            if (!IsDigit(Peek())) {
                return false;
            }
            while (IsDigit(Peek())) {
                ++m_at;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_at;
            if (Peek() == '+' || Peek() == '-') {
                ++m_at;
            }
            if (!IsDigit(Peek())) {
                return false;
            }
            while (IsDigit(Peek())) {
                ++m_at;
            }
        }
        out.assign(m_text.substr(start, m_at - start));
        return true;
    }

    bool ReadHex4(std::uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++m_at) {
            const char c = Peek();
            unit <<= 4;
            if (IsDigit(c)) {
                unit |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    bool ReadString(std::string& out) {
        ++m_at; // the opening quote
        for (;;) {
            if (AtEnd()) {
                return false;
            }
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) {
                return false; // control characters must be escaped
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++m_at;
                continue;
            }
            ++m_at;
            const char e = Peek();
            ++m_at;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!ReadHex4(unit)) {
                    return false;
                }
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false; // a lone low surrogate
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!Literal("\\u") || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, unit);
                break;
            }
            default:
                return false;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

const Value* Value::Member(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return &members[i];
        }
    }
    return nullptr;
}

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string ExpectedUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
        }
    }
    return out;
}

std::optional<Value> Parse(std::string_view text) {
    if (!IsWellFormedUtf8(text)) {
        return std::nullopt;
    }
    return Reader(text).Document();
}

} // namespace strictjson
