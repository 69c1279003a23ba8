// Base of every class that reads itself from and writes itself to JSON text.
#pragma once

namespace marlune {

class json_reader;
class json_writer;

class JsonSerializable
{
public:
    virtual void write_json(json_writer& writer) const = 0;
    virtual void read_json(json_reader& reader) = 0;
    virtual ~JsonSerializable() = default;
};

}  // namespace marlune
