#include "json/value.h"

#include "json/value_allocator.h"

#include <climits>
#include <stdexcept>
#include <utility>

namespace Json {

constinit const Value sharedNull;

namespace {

std::int32_t checkedIndex(unsigned index) {
    if (index > static_cast<unsigned>(INT_MAX))
        throw std::out_of_range("Json::Value: array index beyond 2147483647");
    return static_cast<std::int32_t>(index);
}

} // namespace

Value::Value(ValueKind kind) : Value() {
    switch (kind) {
    case ValueKind::Real:
        payload.realValue = 0.0;
        break;
    case ValueKind::Bool:
        payload.boolValue = false;
        break;
    case ValueKind::String:
        payload.text = nullptr;
        break;
    case ValueKind::Array:
    case ValueKind::Object:
        payload.members = new MemberMap();
        break;
    case ValueKind::Null:
    case ValueKind::Int:
    case ValueKind::UInt:
        break;
    }
    // Set last: if the map cannot be made, this is still a Null with nothing to release.
    storedKind = kind;
}

Value::Value(int value) : Value() {
    storedKind = ValueKind::Int;
    payload.intValue = value;
}

Value::Value(unsigned value) : Value() {
    storedKind = ValueKind::UInt;
    payload.uintValue = value;
}

Value::Value(double value) : Value() {
    storedKind = ValueKind::Real;
    payload.realValue = value;
}

Value::Value(bool value) : Value() {
    storedKind = ValueKind::Bool;
    payload.boolValue = value;
}

Value::Value(const char16_t* text) : Value() {
    storedKind = ValueKind::String;
    payload.text = currentAllocator().copyText(text, ValueAllocator::wholeText);
    ownsText = payload.text != nullptr;
}

Value::Value(const Value& other) : Value() {
    switch (other.storedKind) {
    case ValueKind::String:
        if (other.payload.text != nullptr) {
            payload.text =
                currentAllocator().copyText(other.payload.text, ValueAllocator::wholeText);
            ownsText = true;
        } else {
            payload.text = nullptr;
        }
        break;
    case ValueKind::Array:
    case ValueKind::Object:
        payload.members = new MemberMap(*other.payload.members);
        break;
    default:
        payload = other.payload;
        break;
    }
    // Set last: if a copy above throws, this is still a Null with nothing to release.
    storedKind = other.storedKind;
}

Value& Value::operator=(const Value& other) {
    Value copy(other);
    swap(copy);
    return *this;
}

Value::Value(Value&& other) noexcept : Value() {
    swap(other);
}

Value& Value::operator=(Value&& other) noexcept {
    // Through a temporary, so that the old content goes now and other is left a Null.
    Value taken(std::move(other));
    swap(taken);
    return *this;
}

Value::~Value() {
    switch (storedKind) {
    case ValueKind::String:
        if (ownsText)
            currentAllocator().freeText(payload.text);
        break;
    case ValueKind::Array:
    case ValueKind::Object:
        delete payload.members;
        break;
    default:
        break;
    }
}

void Value::swap(Value& other) noexcept {
    std::swap(payload, other.payload);
    std::swap(storedKind, other.storedKind);
    const bool owned = ownsText;
    ownsText = other.ownsText;
    other.ownsText = owned;
}

unsigned Value::size() const noexcept {
    if (const MemberMap* elements = containerOf(ValueKind::Array))
        return elements->empty() ? 0u
                                 : static_cast<unsigned>(elements->back().first.getIndex()) + 1u;
    if (const MemberMap* members = containerOf(ValueKind::Object))
        return static_cast<unsigned>(members->size());
    return 0;
}

const MemberMap* Value::containerOf(ValueKind wanted) const noexcept {
    return storedKind == wanted ? payload.members : nullptr;
}

MemberMap& Value::becomeContainer(ValueKind wanted) {
    if (storedKind == ValueKind::Null)
        *this = Value(wanted);
    if (storedKind != wanted)
        throw std::logic_error(wanted == ValueKind::Array
                                   ? "Json::Value: index access needs a Null or Array value"
                                   : "Json::Value: keyed access needs a Null or Object value");
    return *payload.members;
}

const Value& Value::operator[](unsigned index) const noexcept {
    const MemberMap* elements = containerOf(ValueKind::Array);
    if (elements == nullptr || index > static_cast<unsigned>(INT_MAX))
        return sharedNull;
    const Value* found = elements->find(MemberKey(static_cast<std::int32_t>(index)));
    return found != nullptr ? *found : sharedNull;
}

const Value& Value::operator[](int index) const noexcept {
    return index < 0 ? sharedNull : (*this)[static_cast<unsigned>(index)];
}

const Value& Value::operator[](const char16_t* key) const {
    const MemberMap* members = containerOf(ValueKind::Object);
    if (members == nullptr)
        return sharedNull;
    const Value* found = members->find(MemberKey(key, MemberKey::Ownership::Borrowed));
    return found != nullptr ? *found : sharedNull;
}

Value& Value::operator[](unsigned index) {
    const MemberKey key(checkedIndex(index));
    return becomeContainer(ValueKind::Array).findOrInsert(key);
}

Value& Value::operator[](int index) {
    if (index < 0)
        throw std::out_of_range("Json::Value: negative array index");
    return (*this)[static_cast<unsigned>(index)];
}

Value& Value::operator[](const char16_t* key) {
    const MemberKey wanted(key, MemberKey::Ownership::CopyOnStore);
    // The stored key is a copy of the wanted one, and so owns its text.
    return becomeContainer(ValueKind::Object).findOrInsert(wanted);
}

Value& Value::append(const Value& v) {
    // Copied first, so that appending a value to itself appends what it was before.
    Value copy(v);
    Value& slot = (*this)[size()];
    slot.swap(copy);
    return slot;
}

Value& Value::append(Value&& v) {
    // Taken first: v may be an element of this array, which the insertion can move.
    Value taken(std::move(v));
    Value& slot = (*this)[size()];
    slot.swap(taken);
    return slot;
}

const MemberMap* Value::entries() const noexcept {
    return storedKind == ValueKind::Array || storedKind == ValueKind::Object ? payload.members
                                                                             : nullptr;
}

std::vector<std::u16string> Value::memberNames() const {
    std::vector<std::u16string> names;
    if (const MemberMap* members = containerOf(ValueKind::Object)) {
        names.reserve(members->size());
        for (const auto& member : *members)
            names.emplace_back(member.first.getText());
    }
    return names;
}

std::int32_t Value::getInt() const noexcept {
    return storedKind == ValueKind::Int ? payload.intValue : 0;
}

std::uint32_t Value::getUInt() const noexcept {
    return storedKind == ValueKind::UInt ? payload.uintValue : 0u;
}

double Value::getReal() const noexcept {
    return storedKind == ValueKind::Real ? payload.realValue : 0.0;
}

bool Value::getBool() const noexcept {
    return storedKind == ValueKind::Bool && payload.boolValue;
}

const char16_t* Value::getText() const noexcept {
    return storedKind == ValueKind::String ? payload.text : nullptr;
}

} // namespace Json
