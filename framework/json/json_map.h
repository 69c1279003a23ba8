// Member tables: a record type declares its JSON form once, as a static table `jmap` listing
// each member's JSON name and the member itself in output order. The reader and writer then read
// and write the record member by member; records nest.
//
//     struct Loop {
//         double start = 0;
//         bool enabled = false;
//         static marlune::json_map::storage_type<Loop> jmap;
//     };
//     marlune::json_map::storage_type<Loop> Loop::jmap{
//         marlune::json_map::reference("start", &Loop::start),
//         marlune::json_map::reference("enabled", &Loop::enabled),
//     };
//
// Reading accepts keys in any order, skips keys that name no member, and leaves members the text
// does not name unchanged. Tables are built during static initialisation and only read afterwards,
// so any thread may read or write records at the same time.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

namespace marlune {

template <class T>
class json_member_reference_base
{
public:
    explicit json_member_reference_base(const char* name) : name_(name) {}
    virtual ~json_member_reference_base() = default;
    json_member_reference_base(const json_member_reference_base&) = delete;
    json_member_reference_base& operator=(const json_member_reference_base&) = delete;

    // Whether this member is written for the object.
    virtual bool canWrite(const T* object) const { return true; }
    // Reads this member's value into the object.
    virtual void read_value(json_reader& reader, T* object) const = 0;
    // Writes this member's name, ": " and value.
    virtual void write_value(json_writer& writer, const T* object) const = 0;

    // The JSON name, a string with static lifetime.
    const char* name() const { return name_; }

private:
    const char* name_;
};

template <class T, class M>
class json_member_reference : public json_member_reference_base<T>
{
public:
    json_member_reference(const char* name, M T::*member) : json_member_reference_base<T>(name), member_(member) {}

    void read_value(json_reader& reader, T* object) const override { reader.read(&(object->*member_)); }

    void write_value(json_writer& writer, const T* object) const override
    {
        writer.write(std::string_view(this->name()), true);
        writer.stream() << ": ";
        writer.write(object->*member_);
    }

private:
    M T::*member_;
};

class json_map_base
{
public:
    virtual ~json_map_base() = default;
};

template <class T>
class json_map_impl : public json_map_base
{
public:
    // Takes ownership of the member references, created with new (json_map::reference).
    json_map_impl(std::initializer_list<json_member_reference_base<T>*> members)
    {
        members_.reserve(members.size());
        for (auto* member : members)
            members_.emplace_back(member);
    }
    json_map_impl(const json_map_impl&) = delete;
    json_map_impl& operator=(const json_map_impl&) = delete;

    // The members of the object in table order, with separators, without the braces.
    void write_members(json_writer* writer, const T* object) const
    {
        bool first = true;
        for (const auto& member : members_)
        {
            if (!member->canWrite(object))
                continue;
            if (!first)
            {
                writer->stream() << ',';
                writer->stream() << writer->lineEnd;
            }
            first = false;
            writer->indent();
            member->write_value(*writer, object);
        }
    }

    // Reads "{", the members and "}" into the object. A member read before a failure keeps its
    // new value; the exception passes through.
    void read_object(json_reader& reader, T* object) const
    {
        json_reader::nesting level(reader);
        reader.consume('{');
        for (;;)
        {
            reader.skip_whitespace();
            if (reader.peek() == '}')
                break;
            const std::string key = reader.read_string();
            reader.consume(':');
            reader.skip_whitespace();
            if (const auto* member = find(key))
                member->read_value(reader, object);
            else
                reader.skip_property();
            reader.skip_whitespace();
            if (reader.peek() == ',')
                reader.get();
        }
        reader.consume('}');
    }

    // The first member whose name equals the key; names compare as C strings.
    const json_member_reference_base<T>* find(const std::string& key) const
    {
        for (const auto& member : members_)
            if (std::strcmp(member->name(), key.c_str()) == 0)
                return member.get();
        return nullptr;
    }

    std::size_t size() const { return members_.size(); }

private:
    std::vector<std::unique_ptr<json_member_reference_base<T>>> members_;
};

struct json_map
{
    // The type of a record's static table `jmap`.
    template <class T>
    class storage_type : public json_map_impl<T>
    {
    public:
        using json_map_impl<T>::json_map_impl;
    };

    // A member reference on the heap, for a table's list.
    template <class T, class M>
    static json_member_reference_base<T>* reference(const char* name, M T::*member)
    {
        return new json_member_reference<T, M>(name, member);
    }
};

}  // namespace marlune
