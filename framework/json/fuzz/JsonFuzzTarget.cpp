/*
 * Runs one input through the JSON reader in several ways and checks that what was read can be
 * written and read back. Guarded gives a reader to a callback and swallows JsonException, so
 * malformed input is a normal outcome; a complete flag tells the caller whether the read finished.
 * ReadAndRewrite does the round trip for records with member tables, and JsonFuzzOneInput does it
 * for json_variant. A failed comparison calls std::abort.
 */
#include "framework/json/fuzz/JsonFuzzTarget.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/json/Json.h"

namespace marlune::fuzz {

namespace {

// Shaped like the file player's loop settings.
struct FuzzLoop
{
    double start = 0;
    bool loopEnable = false;
    double loopStart = 0;
    double loopEnd = 0;
    static json_map::storage_type<FuzzLoop> jmap;
};
json_map::storage_type<FuzzLoop> FuzzLoop::jmap{
    json_map::reference("start", &FuzzLoop::start),
    json_map::reference("loopEnable", &FuzzLoop::loopEnable),
    json_map::reference("loopStart", &FuzzLoop::loopStart),
    json_map::reference("loopEnd", &FuzzLoop::loopEnd),
};

struct FuzzTimebase
{
    std::uint32_t units = 0;
    double tempo = 120;
    std::uint64_t frames = 0;
    static json_map::storage_type<FuzzTimebase> jmap;
};
json_map::storage_type<FuzzTimebase> FuzzTimebase::jmap{
    json_map::reference("units", &FuzzTimebase::units),
    json_map::reference("tempo", &FuzzTimebase::tempo),
    json_map::reference("frames", &FuzzTimebase::frames),
};

struct FuzzSettings
{
    FuzzTimebase timebase;
    FuzzLoop loopParameters;
    std::string name;
    static json_map::storage_type<FuzzSettings> jmap;
};
json_map::storage_type<FuzzSettings> FuzzSettings::jmap{
    json_map::reference("timebase", &FuzzSettings::timebase),
    json_map::reference("loopParameters", &FuzzSettings::loopParameters),
    json_map::reference("name", &FuzzSettings::name),
};

// Shaped like an LSTM model file.
struct FuzzWeights
{
    std::vector<std::vector<float>> matrix;
    std::vector<float> bias;
    static json_map::storage_type<FuzzWeights> jmap;
};
json_map::storage_type<FuzzWeights> FuzzWeights::jmap{
    json_map::reference("rec.weight_ih_l0", &FuzzWeights::matrix),
    json_map::reference("rec.bias_ih_l0", &FuzzWeights::bias),
};

// The nested state_dict brings a matrix and a vector of float into the same round trip.
struct FuzzModel
{
    std::uint64_t hidden_size = 0;
    std::string model;
    FuzzWeights state_dict;
    static json_map::storage_type<FuzzModel> jmap;
};
json_map::storage_type<FuzzModel> FuzzModel::jmap{
    json_map::reference("hidden_size", &FuzzModel::hidden_size),
    json_map::reference("model", &FuzzModel::model),
    json_map::reference("state_dict", &FuzzModel::state_dict),
};

// Searches strings, array elements, object keys and member values recursively, so a zero byte
// inside nested containers is found too. Numbers and other kinds give false.
bool HoldsZeroByte(const json_variant& value)
{
    if (value.is_string())
        return value.as_string().find('\0') != std::string::npos;
    if (value.is_array())
    {
        for (const auto& element : value.as_array())
            if (HoldsZeroByte(element))
                return true;
    }
    else if (value.is_object())
    {
        for (const auto& [key, member] : value.as_object())
            if (key.find('\0') != std::string::npos || HoldsZeroByte(member))
                return true;
    }
    return false;
}

// Builds a new reader per call, so nothing carries over from one read to the next. Results leave
// through what the callback captures.
template <class Read>
void Guarded(const std::string& text, bool allowNaN, Read read)
{
    std::istringstream input(text);
    json_reader reader(input, allowNaN);
    try
    {
        read(reader);
    }
    catch (const JsonException&)
    {}
}

template <class Record>
void ReadAndRewrite(const std::string& text)
{
    Record record;
    bool complete = false;
    // complete is set after read returns; if it throws, Guarded swallows the exception and the
    // half-filled record is left out of the round trip.
    Guarded(text, true, [&](json_reader& reader) {
        reader.read(&record);
        complete = true;
    });
    if (!complete)
        return;
    // A record that was read writes out as text that reads back to the same text.
    std::ostringstream first;
    try
    {
        json_writer writer(first);
        writer.write(record);
    }
    catch (const std::invalid_argument&)
    {
        // Strings are read without a UTF-8 check, so a record can be readable and still not
        // writable.
        return;
    }
    // This read is outside Guarded, so an exception from reading the writer's own text escapes
    // instead of being swallowed.
    Record again;
    std::istringstream input(first.str());
    json_reader reader(input);
    reader.read(&again);
    std::ostringstream second;
    json_writer writer(second);
    writer.write(again);
    // Comparing the texts needs no equality operator on the records.
    if (first.str() != second.str())
        std::abort();
}

}  // namespace

int JsonFuzzOneInput(const std::uint8_t* data, std::size_t size)
{
    // The length is passed explicitly, so zero bytes inside the input are kept.
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const bool allowNaN : {true, false})
    {
        json_variant value;
        bool complete = false;
        Guarded(text, allowNaN, [&](json_reader& reader) {
            value.read_json(reader);
            complete = true;
        });
        if (!complete)
            continue;
        std::string written;
        try
        {
            written = value.to_string();
        }
        catch (const std::invalid_argument&)
        {
            continue;
        }
        // The written text is valid input. Unless text was cut at a zero byte, it reads back
        // equal and writes out identically.
        std::istringstream input(written);
        json_reader reader(input, true);
        json_variant again(reader);
        // The written text must hold exactly one value, with at most whitespace or comments after
        // it.
        if (!reader.is_complete())
            std::abort();
        // HoldsZeroByte is tested first because a cut string cannot compare equal to the original.
        if (!HoldsZeroByte(value) && (!(again == value) || again.to_string() != written))
            std::abort();
    }

    // is_complete may throw on a malformed comment after the value, so it too runs inside Guarded.
    Guarded(text, true, [](json_reader& reader) {
        reader.skip_property();
        reader.is_complete();
    });
    ReadAndRewrite<FuzzSettings>(text);
    ReadAndRewrite<FuzzModel>(text);
    Guarded(text, true, [](json_reader& reader) {
        std::vector<std::vector<float>> rows;
        reader.read(&rows);
    });
    Guarded(text, true, [](json_reader& reader) {
        std::vector<std::int32_t> numbers;
        reader.read(&numbers);
    });
    Guarded(text, true, [](json_reader& reader) {
        std::vector<std::string> strings;
        reader.read(&strings);
    });
    // libFuzzer expects 0 from a target that has handled its input.
    return 0;
}

}  // namespace marlune::fuzz
