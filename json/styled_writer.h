#pragma once

#include "json/writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Json {

// Indented JSON: one member per line, three spaces per level; arrays of scalars stay on
// the line when they are short. Every line ends with "\n", the text included.
class StyledWriter final : public Writer {
public:
    StyledWriter() = default;
    ~StyledWriter() override = default;

    std::u16string write(const Value& root) override;

private:
    void emitValue(const Value& value);
    void emitObject(const Value& object);
    void emitArray(const Value& array);
    bool needsMultiLine(const Value& array);
    void pushText(const std::u16string& text);
    void startLine();
    void emitOnNewLine(const std::u16string& text);
    void deepenIndent();
    void reduceIndent();

    std::vector<std::u16string> childTexts;
    std::u16string document;
    std::u16string indentText;
    std::int32_t lineLimit = 74;
    std::int32_t indentWidth = 3;
    bool collectingChildTexts = false;
};

} // namespace Json
