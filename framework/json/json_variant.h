// Dynamic JSON values: json_variant holds null, a bool, a number, a string, an object or an array.
//
// Objects (json_object, ordered key/value pairs) and arrays (json_array) are held by shared
// ownership: copying a variant is cheap and a change made through one copy shows through every
// other. Strings, bools and numbers are copied. A value and its shared containers are used by one
// thread at a time; only the reference counts are safe across threads.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/json/JsonSerializable.h"

namespace marlune {

class json_object;
class json_array;

class json_variant : public JsonSerializable
{
public:
    enum class ContentType
    {
        Null = 0,
        Bool = 1,
        Number = 2,
        String = 3,
        Object = 4,
        Array = 5
    };

    json_variant() = default;
    json_variant(const char* text) : content_(std::string(text != nullptr ? text : "")) {}
    json_variant(std::string text) : content_(std::move(text)) {}
    json_variant(bool value) : content_(value) {}
    json_variant(double value) : content_(value) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) json_variant(I value) : content_(static_cast<double>(value))
    {}
    json_variant(json_object&& object);
    json_variant(json_array&& array);
    explicit json_variant(json_reader& reader);

    json_variant(const json_variant& other) = default;
    json_variant(json_variant&& other) noexcept;
    json_variant& operator=(const json_variant& other);
    // Scalars of the same kind exchange contents; otherwise the target takes the content and the
    // source is null. Either assignment may take a value from inside the target's own content.
    json_variant& operator=(json_variant&& other) noexcept;
    json_variant& operator=(bool value);
    json_variant& operator=(double value);
    json_variant& operator=(const std::string& text);
    json_variant& operator=(std::string&& text);
    json_variant& operator=(const char* text) { return *this = std::string(text != nullptr ? text : ""); }
    json_variant& operator=(json_object&& object);
    json_variant& operator=(json_array&& array);

    ~json_variant() override = default;

    ContentType content_type() const { return static_cast<ContentType>(content_.index()); }

    bool is_null() const { return content_type() == ContentType::Null; }
    bool is_bool() const { return content_type() == ContentType::Bool; }
    bool is_number() const { return content_type() == ContentType::Number; }
    bool is_string() const { return content_type() == ContentType::String; }
    bool is_object() const { return content_type() == ContentType::Object; }
    bool is_array() const { return content_type() == ContentType::Array; }

    // Typed access; a value of another kind throws std::logic_error "Content type is not valid.".
    bool as_bool() const;
    double as_number() const;
    const std::string& as_string() const;
    std::string& as_string();
    const json_object& as_object() const;
    json_object& as_object();
    const json_array& as_array() const;
    json_array& as_array();
    std::shared_ptr<json_object> object_pointer() const;
    std::shared_ptr<json_array> array_pointer() const;

    // Releases the content; the value becomes null.
    void free();
    // Members of an object or elements of an array; other kinds throw std::logic_error "Not supported.".
    std::size_t size() const;
    // Whether this is an object with a member of that key.
    bool contains(std::string_view key) const;
    // The value as compressed JSON text.
    std::string to_string() const;

    void write_json(json_writer& writer) const override;
    // The old content stays until a complete value has been read.
    void read_json(json_reader& reader) override;

    static void write_float_value(json_writer& writer, double value);
    static void write_double_value(json_writer& writer, double value);

    // Structural equality. Objects compare member by member whatever their order; NaN equals NaN
    // here, so a value read back from its own text always equals the original.
    bool operator==(const json_variant& other) const;

private:
    using Content = std::variant<std::monostate, bool, double, std::string, std::shared_ptr<json_object>,
                                 std::shared_ptr<json_array>>;
    Content content_;
};

class json_object : public JsonSerializable
{
public:
    using value_type = std::pair<std::string, json_variant>;
    using container = std::vector<value_type>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    json_object() = default;
    json_object(const json_object&) = default;
    json_object(json_object&& other) noexcept : members_(std::move(other.members_)) { other.members_.clear(); }
    json_object& operator=(const json_object&) = default;
    json_object& operator=(json_object&& other) noexcept
    {
        members_ = std::move(other.members_);
        other.members_.clear();
        return *this;
    }
    ~json_object() override = default;

    // The first pair with the key, or end().
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    // The value of the first pair with the key; none: std::logic_error "Not found.".
    json_variant& at(std::string_view key);
    const json_variant& at(std::string_view key) const;
    const json_variant& operator[](std::string_view key) const { return at(key); }
    // The value of the first pair with the key, appended as null when there is none.
    json_variant& operator[](std::string_view key);
    bool contains(std::string_view key) const { return find(key) != members_.end(); }

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    iterator begin() { return members_.begin(); }
    iterator end() { return members_.end(); }
    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    container& members() { return members_; }
    const container& members() const { return members_; }

    bool operator==(const json_object& other) const;

    void write_json(json_writer& writer) const override;
    // Pairs read before an error stay in the object. A repeated key replaces the earlier value,
    // which keeps its place.
    void read_json(json_reader& reader) override;

private:
    container members_;
};

class json_array : public JsonSerializable
{
public:
    using container = std::vector<json_variant>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    json_array() = default;
    json_array(const json_array&) = default;
    json_array(json_array&& other) noexcept : elements_(std::move(other.elements_)) { other.elements_.clear(); }
    json_array& operator=(const json_array&) = default;
    json_array& operator=(json_array&& other) noexcept
    {
        elements_ = std::move(other.elements_);
        other.elements_.clear();
        return *this;
    }
    ~json_array() override = default;

    // An index not below size() throws std::out_of_range "index out of range.".
    json_variant& at(std::size_t index);
    const json_variant& at(std::size_t index) const;
    json_variant& operator[](std::size_t index) { return elements_[index]; }
    const json_variant& operator[](std::size_t index) const { return elements_[index]; }

    void push_back(json_variant value) { elements_.push_back(std::move(value)); }
    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    iterator begin() { return elements_.begin(); }
    iterator end() { return elements_.end(); }
    const_iterator begin() const { return elements_.begin(); }
    const_iterator end() const { return elements_.end(); }
    container& elements() { return elements_; }
    const container& elements() const { return elements_; }

    bool operator==(const json_array& other) const;

    void write_json(json_writer& writer) const override;
    // The elements read replace the old ones only when the closing bracket has been read.
    void read_json(json_reader& reader) override;

private:
    container elements_;
};

// Marker for the JSON null value.
struct json_null
{
    static const json_null instance;
};

}  // namespace marlune
