// Readable forms of the atoms plug-ins send: JSON for tools and files, and the
// decoded fields tests compare.
#pragma once

#include <lv2/atom/atom.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testhost/UridMap.h"

namespace vorn::host {

// An atom as JSON: numbers and booleans as themselves, strings, paths and URIs
// as strings, URIDs as their URI, vectors and tuples as arrays, objects as
// {"a": type, "id": ..., "<key URI>": value, ...}; anything else as
// {"type": URI, "size": bytes}. NaN and infinities are written as strings.
std::string AtomToJson(const LV2_Atom* atom, const UridMap& urids);

std::string JsonString(const std::string& text);

// One event a plug-in wrote on its notify port, decoded.
struct Notification
{
    std::uint64_t block = 0;      // index of the run that wrote it
    std::int64_t frame = 0;       // event time
    std::string atomType;         // URI of the event body's type
    std::string objectType;       // object events: the object's type (patch:Set, state:StateChanged, ...)
    std::string property;         // patch:Set: patch:property
    std::string valueType;        // patch:Set: URI of patch:value's type
    std::string text;             // String, Path and URI values
    std::vector<double> numbers;  // a number value, or the elements of a vector
    std::string valueJson;        // patch:Set: the value as JSON
    std::string json;             // the whole event body
    std::uint32_t bodySize = 0;   // atom size of the event body

    // "block 3 frame 0 patch:Set <prop> = <value json>".
    std::string Line() const;
};

// Decodes an output sequence written in one run.
std::vector<Notification> DecodeSequence(const LV2_Atom_Sequence* sequence, std::uint64_t block, const UridMap& urids);

}  // namespace vorn::host
