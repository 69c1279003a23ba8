// The one exception type the JSON reader throws for malformed text.
#pragma once

#include <stdexcept>
#include <string>

namespace marlune {

class JsonException : public std::runtime_error
{
public:
    explicit JsonException(const std::string& message) : std::runtime_error(message) {}
    explicit JsonException(const char* message) : std::runtime_error(message) {}
};

}  // namespace marlune
