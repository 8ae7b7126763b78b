#include "json/styled_writer.h"

#include "json/text_format.h"
#include "json/value.h"

#include <algorithm>

namespace Json {

namespace {

bool isNonEmptyContainer(const Value& value) {
    return (value.kind() == ValueKind::Array || value.kind() == ValueKind::Object) &&
           value.size() > 0;
}

} // namespace

std::u16string StyledWriter::write(const Value& root) {
    sink = nullptr;
    layOut(root);
    return document;
}

void StyledWriter::writeTo(const Value& root, const Sink& to, std::size_t pieceUnits) {
    sink = &to;
    pieceLimit = std::max<std::size_t>(pieceUnits, 1);
    layOut(root);
    if (!document.empty())
        to(document);
    document.clear();
    sink = nullptr;
}

void StyledWriter::layOut(const Value& root) {
    handedOver = 0;
    document.clear();
    indentText.clear();
    collectingChildTexts = false;
    emitValue(root);
    document += u'\n';
}

void StyledWriter::emitValue(const Value& value) {
    switch (value.kind()) {
    case ValueKind::Int:
        pushText(formatInt(value.getInt()));
        break;
    case ValueKind::UInt:
        pushText(formatUInt(value.getUInt()));
        break;
    case ValueKind::Real:
        pushText(formatReal(value.getReal()));
        break;
    case ValueKind::String:
        pushQuoted(value.getText());
        break;
    case ValueKind::Bool:
        pushText(formatBool(value.getBool()));
        break;
    case ValueKind::Array:
        emitArray(value);
        break;
    case ValueKind::Object:
        emitObject(value);
        break;
    case ValueKind::Null:
    default:
        pushText(u"null");
        break;
    }
}

void StyledWriter::emitObject(const Value& object) {
    const MemberMap& members = *object.entries();
    if (members.empty()) {
        pushText(u"{}");
        return;
    }
    emitOnNewLine(u"{");
    deepenIndent();
    for (auto member = members.begin(); member != members.end(); ++member) {
        startLine();
        appendQuoted(document, member->first.getText());
        document += u" : ";
        emitValue(member->second);
        if (std::next(member) != members.end())
            document += u',';
    }
    reduceIndent();
    emitOnNewLine(u"}");
}

void StyledWriter::emitArray(const Value& array) {
    const unsigned size = array.size();
    if (size == 0) {
        pushText(u"[]");
        return;
    }
    if (needsMultiLine(array)) {
        emitOnNewLine(u"[");
        deepenIndent();
        const bool pasteChildTexts = !childTexts.empty();
        for (unsigned i = 0; i < size; ++i) {
            if (pasteChildTexts) {
                emitOnNewLine(childTexts[i]);
            } else {
                startLine();
                emitValue(array[i]);
            }
            if (i + 1 < size)
                document += u',';
        }
        reduceIndent();
        emitOnNewLine(u"]");
        return;
    }
    document += u"[ ";
    for (unsigned i = 0; i < size; ++i) {
        if (i > 0)
            document += u", ";
        document += childTexts[i];
    }
    document += u" ]";
}

bool StyledWriter::needsMultiLine(const Value& array) {
    const std::size_t size = array.size();
    bool multi = 3 * size >= static_cast<std::size_t>(lineLimit);
    childTexts.clear();
    for (unsigned i = 0; !multi && i < size; ++i)
        multi = isNonEmptyContainer(array[i]);
    if (!multi) {
        childTexts.reserve(size);
        collectingChildTexts = true;
        std::size_t length = 2 * size + 2;
        for (unsigned i = 0; i < size; ++i) {
            emitValue(array[i]);
            length += childTexts.back().size();
        }
        collectingChildTexts = false;
        multi = length >= static_cast<std::size_t>(lineLimit);
    }
    return multi;
}

void StyledWriter::pushText(std::u16string_view text) {
    if (collectingChildTexts)
        childTexts.emplace_back(text);
    else
        document += text;
}

void StyledWriter::pushQuoted(const char16_t* text) {
    if (collectingChildTexts)
        childTexts.push_back(quoteText(text));
    else
        appendQuoted(document, text);
}

void StyledWriter::startLine() {
    // A line start is a safe place to hand a piece over: no text is cut there.
    if (sink != nullptr && document.size() >= pieceLimit)
        handOver();
    if (!document.empty() || handedOver > 0) {
        const char16_t last = document.empty() ? lastHandedOver : document.back();
        // A space ends " : " or a fresh indentation: the text continues on this line.
        if (last == u' ')
            return;
        if (last != u'\n')
            document += u'\n';
    }
    document += indentText;
}

void StyledWriter::emitOnNewLine(std::u16string_view text) {
    startLine();
    document += text;
}

void StyledWriter::deepenIndent() {
    indentText.append(static_cast<std::size_t>(indentWidth), u' ');
}

void StyledWriter::reduceIndent() {
    indentText.resize(indentText.size() -
                      std::min(indentText.size(), static_cast<std::size_t>(indentWidth)));
}

void StyledWriter::handOver() {
    (*sink)(document);
    handedOver += document.size();
    lastHandedOver = document.back();
    document.clear();
}

} // namespace Json
