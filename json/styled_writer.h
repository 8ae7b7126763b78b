#pragma once

#include "json/writer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Json {

// Indented JSON: one member per line, three spaces per level; arrays of scalars stay on
// the line when they are short. Every line ends with "\n", the text included.
class StyledWriter final : public Writer {
public:
    // Receives the laid-out text piece by piece, in order. A piece is whole lines or the
    // rest of the text, so it never splits a surrogate pair; it is only valid during the call.
    using Sink = std::function<void(const std::u16string& piece)>;

    StyledWriter() = default;
    ~StyledWriter() override = default;

    std::u16string write(const Value& root) override;
    // The same text as write, handed to sink in pieces of about pieceUnits code units, so
    // that a large document never has to be held whole.
    void writeTo(const Value& root, const Sink& sink, std::size_t pieceUnits = 32768);

private:
    void layOut(const Value& root);
    void emitValue(const Value& value);
    void emitObject(const Value& object);
    void emitArray(const Value& array);
    bool needsMultiLine(const Value& array);
    void pushText(std::u16string_view text);
    void pushQuoted(const char16_t* text);
    void startLine();
    void emitOnNewLine(std::u16string_view text);
    void deepenIndent();
    void reduceIndent();
    void handOver();

    std::vector<std::u16string> childTexts;
    std::u16string document;
    std::u16string indentText;
    std::int32_t lineLimit = 74;
    std::int32_t indentWidth = 3;
    bool collectingChildTexts = false;

    // While writing to a sink: where the pieces go, and what has already gone.
    const Sink* sink = nullptr;
    std::size_t pieceLimit = 0;
    std::size_t handedOver = 0;
    char16_t lastHandedOver = 0;
};

} // namespace Json
