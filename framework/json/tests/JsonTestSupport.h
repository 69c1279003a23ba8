// Small helpers shared by the JSON tests.
#pragma once

#include <sstream>
#include <string>

#include "framework/json/Json.h"

namespace marlune::test {

// The message of the JsonException that the operation throws on the text, or "(no error)".
template <class Operation>
std::string FailureOf(const std::string& text, Operation operation, bool allowNaN = true)
{
    std::istringstream input(text);
    json_reader reader(input, allowNaN);
    try
    {
        operation(reader);
    }
    catch (const JsonException& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Reads a value of type T from the whole text.
template <class T>
T ReadAs(const std::string& text, bool allowNaN = true)
{
    std::istringstream input(text);
    json_reader reader(input, allowNaN);
    T value{};
    reader.read(&value);
    return value;
}

// The compressed text of the value.
template <class T>
std::string WriteOf(const T& value)
{
    std::ostringstream output;
    json_writer writer(output, true);
    writer.write(value);
    return output.str();
}

}  // namespace marlune::test
