/*
 * Holds one JSON value of whatever kind a text contains, together with the object and array
 * containers through which values nest. Reading and writing recurse: a value picks its branch by
 * the next character or by its current kind, and a container handles the separators and hands each
 * child back to the value code. Containers sit behind shared pointers, so copying a value shares
 * its object or array, and a change made through one copy shows in the other. Objects append new
 * pairs at the end and find keys by scanning, or through a temporary hash while large ones are
 * read or compared.
 */
#include "framework/json/json_variant.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

namespace marlune {

const json_null json_null::instance{};

namespace {

// Marked noreturn so that the getters can end in this call without a return value.
[[noreturn]] void ThrowWrongKind()
{
    throw std::logic_error("Content type is not valid.");
}

// Text up to its first zero byte.
std::string_view CText(const std::string& text)
{
    // Without a zero byte, find gives npos and substr keeps the whole text. The view points into
    // the argument, which must outlive it.
    return std::string_view(text).substr(0, text.find('\0'));
}

}  // namespace

// ---- json_variant ----------------------------------------------------------------------------

json_variant::json_variant(json_object&& object) : content_(std::make_shared<json_object>(std::move(object))) {}

json_variant::json_variant(json_array&& array) : content_(std::make_shared<json_array>(std::move(array))) {}

json_variant::json_variant(json_reader& reader)
{
    read_json(reader);
}

json_variant::json_variant(json_variant&& other) noexcept : content_(std::move(other.content_))
{
    // Moving from a variant leaves its alternative in place, so a moved-from object would still
    // count as one but with a null pointer. Resetting it makes the source a plain null.
    other.content_.emplace<std::monostate>();
}

json_variant& json_variant::operator=(const json_variant& other)
{
    // Copied before the old content goes: `other` may live inside it.
    if (this != &other)
    {
        // For an object or array this copies just the pointer, so both values then refer to one
        // container. If copying a string throws, the old content is still untouched.
        Content copy(other.content_);
        // From here on `other` may already be destroyed along with the old container, so only the
        // copy is used.
        content_.emplace<std::monostate>();
        content_ = std::move(copy);
    }
    return *this;
}

// What the source holds afterwards depends on the kinds: two values of the same scalar kind trade
// contents, while in the other cases the source becomes null. Moving "y" onto "x" leaves "x" in
// the source; moving "y" onto 5 leaves null.
json_variant& json_variant::operator=(json_variant&& other) noexcept
{
    if (this == &other)
        return *this;
    const auto kind = content_type();
    if (content_.index() == other.content_.index() && kind != ContentType::Object && kind != ContentType::Array)
    {
        // Scalars have no children, so `other` cannot live inside this value and an exchange
        // cannot form a cycle.
        content_.swap(other.content_);
        return *this;
    }
    // Taken out of `other` before the old content is released: `other` may
    // live inside it (v = std::move(v.as_array().at(0))), and an exchange
    // would leave the old container inside its own child.
    Content taken(std::move(other.content_));
    // Must come before the next assignment, which may release the container that `other` lives in.
    // With v = [[1]] and its element 0 moved onto v, `taken` holds [1], the element becomes null,
    // and then the outer array goes.
    other.content_.emplace<std::monostate>();
    content_ = std::move(taken);
    return *this;
}

json_variant& json_variant::operator=(bool value)
{
    content_ = value;
    return *this;
}

json_variant& json_variant::operator=(double value)
{
    content_ = value;
    return *this;
}

json_variant& json_variant::operator=(const std::string& text)
{
    content_.emplace<std::monostate>();
    content_.emplace<std::string>(text);
    return *this;
}

json_variant& json_variant::operator=(std::string&& text)
{
    content_ = std::move(text);
    return *this;
}

json_variant& json_variant::operator=(json_object&& object)
{
    content_.emplace<std::monostate>();
    content_ = std::make_shared<json_object>(std::move(object));
    return *this;
}

json_variant& json_variant::operator=(json_array&& array)
{
    content_.emplace<std::monostate>();
    content_ = std::make_shared<json_array>(std::move(array));
    return *this;
}

bool json_variant::as_bool() const
{
    if (const auto* value = std::get_if<bool>(&content_))
        return *value;
    ThrowWrongKind();
}

double json_variant::as_number() const
{
    if (const auto* value = std::get_if<double>(&content_))
        return *value;
    ThrowWrongKind();
}

const std::string& json_variant::as_string() const
{
    if (const auto* value = std::get_if<std::string>(&content_))
        return *value;
    ThrowWrongKind();
}

std::string& json_variant::as_string()
{
    if (auto* value = std::get_if<std::string>(&content_))
        return *value;
    ThrowWrongKind();
}

// A null object pointer counts as the wrong kind here, since there is nothing to refer to;
// object_pointer hands such a pointer out as it is.
const json_object& json_variant::as_object() const
{
    const auto* value = std::get_if<std::shared_ptr<json_object>>(&content_);
    if (value == nullptr || !*value)
        ThrowWrongKind();
    return **value;
}

json_object& json_variant::as_object()
{
    // Reuses the kind and null checks of the const overload; the cast removes just the const that
    // as_const added.
    return const_cast<json_object&>(std::as_const(*this).as_object());
}

const json_array& json_variant::as_array() const
{
    const auto* value = std::get_if<std::shared_ptr<json_array>>(&content_);
    if (value == nullptr || !*value)
        ThrowWrongKind();
    return **value;
}

json_array& json_variant::as_array()
{
    return const_cast<json_array&>(std::as_const(*this).as_array());
}

// Returns a share in the ownership: the object stays alive after this value changes, and edits
// through the pointer are seen by each value that shares it.
std::shared_ptr<json_object> json_variant::object_pointer() const
{
    if (const auto* value = std::get_if<std::shared_ptr<json_object>>(&content_))
        return *value;
    ThrowWrongKind();
}

std::shared_ptr<json_array> json_variant::array_pointer() const
{
    if (const auto* value = std::get_if<std::shared_ptr<json_array>>(&content_))
        return *value;
    ThrowWrongKind();
}

// Gives up this value's share only; a container that other values or pointers still hold lives on.
void json_variant::free()
{
    content_.emplace<std::monostate>();
}

// Counts members or elements. Scalars, strings included, and null container pointers throw instead
// of giving 0.
std::size_t json_variant::size() const
{
    if (const auto* object = std::get_if<std::shared_ptr<json_object>>(&content_); object && *object)
        return (*object)->size();
    if (const auto* array = std::get_if<std::shared_ptr<json_array>>(&content_); array && *array)
        return (*array)->size();
    throw std::logic_error("Not supported.");
}

// Unlike at on an object, this never throws for a wrong kind: whatever is not an object simply has
// no keys.
bool json_variant::contains(std::string_view key) const
{
    const auto* object = std::get_if<std::shared_ptr<json_object>>(&content_);
    return object != nullptr && *object && (*object)->contains(key);
}

std::string json_variant::to_string() const
{
    std::ostringstream text;
    json_writer writer(text, true);
    write_json(writer);
    return std::move(text).str();
}

void json_variant::write_float_value(json_writer& writer, double value)
{
    writer.write(value);
}

void json_variant::write_double_value(json_writer& writer, double value)
{
    writer.write(value);
}

void json_variant::write_json(json_writer& writer) const
{
    switch (content_type())
    {
    case ContentType::Null: writer.stream() << "null"; break;
    case ContentType::Bool: writer.write(std::get<bool>(content_)); break;
    case ContentType::Number: write_double_value(writer, std::get<double>(content_)); break;
    // The text is cut at its first zero byte on output, whereas operator== compares the full
    // strings.
    case ContentType::String: writer.write(CText(std::get<std::string>(content_)), true); break;
    case ContentType::Object:
        if (const auto& object = std::get<std::shared_ptr<json_object>>(content_))
            object->write_json(writer);
        else
            writer.stream() << "null";
        break;
    case ContentType::Array:
        if (const auto& array = std::get<std::shared_ptr<json_array>>(content_))
            array->write_json(writer);
        else
            writer.stream() << "null";
        break;
    }
}

// Chooses the kind from one peeked character without consuming it, so each branch's reader sees
// its value from the start. The old content is replaced only after the new value has been read in
// full; a JsonException on the way leaves it as it was.
void json_variant::read_json(json_reader& reader)
{
    reader.skip_whitespace();
    switch (reader.peek())
    {
    case '"': *this = reader.read_string(); break;
    case '[': {
        // A new array is filled rather than the current one, because other values may share that
        // one and must not see it change.
        auto array = std::make_shared<json_array>();
        array->read_json(reader);
        content_ = std::move(array);
        break;
    }
    case 't':
    case 'f': *this = reader.read_boolean(); break;
    case 'n':
        // The token is checked first, so a misspelt null throws before the old content is
        // released.
        reader.read_null();
        free();
        break;
    case '{': {
        auto object = std::make_shared<json_object>();
        object->read_json(reader);
        content_ = std::move(object);
        break;
    }
    // Takes digits and signs, and also NaN and Infinity, whose capitals keep them apart from the
    // 'n' branch. A single quote or the end of input (-1) lands here too and is treated as a
    // number, not as a string.
    default: {
        double value = 0;
        reader.read(&value);
        *this = value;
        break;
    }
    }
}

bool json_variant::operator==(const json_variant& other) const
{
    if (content_.index() != other.content_.index())
        return false;
    switch (content_type())
    {
    case ContentType::Null: return true;
    case ContentType::Bool: return std::get<bool>(content_) == std::get<bool>(other.content_);
    case ContentType::Number: {
        const double a = std::get<double>(content_);
        const double b = std::get<double>(other.content_);
        // NaN differs from itself under ==, so without the second test a value holding NaN would
        // not equal its own copy.
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    case ContentType::String: return std::get<std::string>(content_) == std::get<std::string>(other.content_);
    case ContentType::Object: {
        const auto& a = std::get<std::shared_ptr<json_object>>(content_);
        const auto& b = std::get<std::shared_ptr<json_object>>(other.content_);
        // With at least one pointer null, comparing the pointers gives true only when both are
        // null, and nothing is dereferenced.
        if (!a || !b)
            return a == b;
        return *a == *b;
    }
    case ContentType::Array: {
        const auto& a = std::get<std::shared_ptr<json_array>>(content_);
        const auto& b = std::get<std::shared_ptr<json_array>>(other.content_);
        if (!a || !b)
            return a == b;
        return *a == *b;
    }
    }
    return false;
}

// ---- json_object -----------------------------------------------------------------------------

json_object::iterator json_object::find(std::string_view key)
{
    for (auto it = members_.begin(); it != members_.end(); ++it)
        if (it->first == key)
            return it;
    return members_.end();
}

json_object::const_iterator json_object::find(std::string_view key) const
{
    for (auto it = members_.begin(); it != members_.end(); ++it)
        if (it->first == key)
            return it;
    return members_.end();
}

json_variant& json_object::at(std::string_view key)
{
    const auto it = find(key);
    if (it == members_.end())
        throw std::logic_error("Not found.");
    return it->second;
}

const json_variant& json_object::at(std::string_view key) const
{
    const auto it = find(key);
    if (it == members_.end())
        throw std::logic_error("Not found.");
    return it->second;
}

// A missing key is appended with a null value, so even a mere lookup through this operator can
// grow the object; find, at and contains do not.
json_variant& json_object::operator[](std::string_view key)
{
    const auto it = find(key);
    if (it != members_.end())
        return it->second;
    members_.emplace_back(std::string(key), json_variant());
    return members_.back().second;
}

namespace {

// Objects with at least this many members are looked up through a hash of first
// positions instead of a scan (reading, comparing), so hostile or merely large
// objects cost linear time, not quadratic.
constexpr std::size_t kIndexFrom = 16;

// Whether every pair of `a` finds the first pair with its key in `b`, with an equal value.
bool Covered(const json_object::container& a, const json_object::container& b)
{
    if (b.size() < kIndexFrom)
    {
        for (const auto& entry : a)
        {
            // (A named pair, not a structured binding: clang 14, the fuzz build's compiler, cannot capture those.)
            const auto it =
                std::find_if(b.begin(), b.end(), [&](const auto& pair) { return pair.first == entry.first; });
            if (it == b.end() || !(it->second == entry.second))
                return false;
        }
        return true;
    }
    // The keys are views into the strings of `b`, which stays unchanged for as long as the map
    // lives.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        first.emplace(b[i].first, i);  // a repeated key keeps its first position
    for (const auto& [key, value] : a)
    {
        const auto found = first.find(key);
        if (found == first.end() || !(b[found->second].second == value))
            return false;
    }
    return true;
}

}  // namespace

// The order of members does not matter. Both directions are needed: {"a":1} is covered by
// {"a":1,"b":2}, but not the other way round.
bool json_object::operator==(const json_object& other) const
{
    return Covered(members_, other.members_) && Covered(other.members_, members_);
}

void json_object::write_json(json_writer& writer) const
{
    writer.start_object();
    bool first = true;
    for (const auto& [key, value] : members_)
    {
        if (!first)
            writer.stream() << ',';
        first = false;
        writer.write(CText(key), true);
        writer.stream() << ": ";
        value.write_json(writer);
    }
    writer.end_object();
}

namespace {

// Repeated keys replace the first pair's value. Large objects keep an index of first positions
// while they are read, so a hostile text with very many keys still reads in linear time. Kept out of the reading
// function so that deep nesting costs as little stack per level as possible.
[[gnu::noinline]] json_variant& MemberSlot(json_object::container& members,
                                           std::unique_ptr<std::unordered_map<std::string, std::size_t>>& index,
                                           std::string&& key)
{
    if (members.size() < kIndexFrom)
    {
        for (auto& member : members)
            if (member.first == key)
                return member.second;
    }
    else
    {
        if (!index)
        {
            // Built once, when a key arrives and 16 members are already there: they get positions
            // 0 to 15, and a new key then gets 16. The index owns copies of its keys, so it does
            // not depend on where the members keep their strings.
            index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                index->emplace(members[i].first, i);
        }
        const auto found = index->find(key);
        if (found != index->end())
            return members[found->second].second;
        // Has to precede the append: afterwards the key has been moved from and size() is one past
        // the new member's position. Each later addition must pass through here too, or the index
        // would miss it.
        index->emplace(key, members.size());
    }
    members.emplace_back(std::move(key), json_variant());
    return members.back().second;
}

}  // namespace

// Adds to the members already present instead of clearing them: reading {"a":2} into {"a":1,"b":3}
// gives {"a":2,"b":3}. If reading fails, members completed before the failure stay.
void json_object::read_json(json_reader& reader)
{
    // Held until the function returns or throws, so the nested values read in the loop count as
    // deeper levels.
    json_reader::nesting level(reader);
    reader.consume('{');
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    for (;;)
    {
        reader.skip_whitespace();
        if (reader.peek() == '}')
            break;
        std::string key = reader.read_string();
        reader.consume(':');
        // Read completely before a slot is looked up, so a key whose value fails to parse adds no
        // member and replaces none.
        json_variant value;
        value.read_json(reader);
        MemberSlot(members_, index, std::move(key)) = std::move(value);
        reader.skip_whitespace();
        // The comma is optional, so {"a":1 "b":2} and {"a":1,} are both accepted.
        if (reader.peek() == ',')
            reader.get();
    }
    reader.consume('}');
}

// ---- json_array ------------------------------------------------------------------------------

json_variant& json_array::at(std::size_t index)
{
    // The index is unsigned, so one comparison covers the whole range, and an empty array refuses
    // even 0. std::out_of_range is a std::logic_error, so one handler can catch this and a missing
    // object key.
    if (index >= elements_.size())
        throw std::out_of_range("index out of range.");
    return elements_[index];
}

const json_variant& json_array::at(std::size_t index) const
{
    if (index >= elements_.size())
        throw std::out_of_range("index out of range.");
    return elements_[index];
}

bool json_array::operator==(const json_array& other) const
{
    return elements_ == other.elements_;
}

void json_array::write_json(json_writer& writer) const
{
    writer.start_array();
    bool first = true;
    for (const auto& element : elements_)
    {
        if (!first)
            writer.stream() << ',';
        first = false;
        element.write_json(writer);
    }
    writer.end_array();
}

// Replaces all elements, unlike the object's reading, which merges. The vector overload of read
// handles the brackets, the commas and the nesting level, so none is counted here, and it comes
// back to json_variant::read_json for each element.
void json_array::read_json(json_reader& reader)
{
    std::vector<json_variant> elements;
    reader.read(&elements);
    elements_ = std::move(elements);
}

}  // namespace marlune
