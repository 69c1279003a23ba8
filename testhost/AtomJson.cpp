/*
 * Turns LV2 atoms, the typed binary messages plug-ins exchange with a host, into JSON text and
 * into plain fields that tests can compare. DecodeSequence makes one Notification per event: it
 * renders the whole body with AtomToJson, then picks out the property and value of objects that
 * carry them. AtomToJson calls itself for nested atoms. Types are told apart by unmapping their
 * URID and comparing the URI text, so the map passed in has to be the one the atoms were written
 * with.
 */
#include "testhost/AtomJson.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vorn::host {
namespace {

// A URID the map doesn't know becomes a placeholder such as "urid:42", so unknown types can still
// be told apart in the output.
std::string Uri(const UridMap& urids, LV2_URID u)
{
    const char* s = urids.Unmap(u);
    return s ? s : "urid:" + std::to_string(u);
}

// JSON has no literals for NaN or infinity, so these become quoted strings. Nine significant
// digits are enough to give back the same float (0.1f prints as 0.100000001); a double can lose
// its last digits.
std::string Number(double v)
{
    if (std::isnan(v))
        return "\"NaN\"";
    if (std::isinf(v))
        return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

bool Is(const UridMap& urids, LV2_URID type, const char* uri)
{
    const char* s = urids.Unmap(type);
    return s && std::strcmp(s, uri) == 0;
}

// The size of a string atom normally counts the terminating null, which must not end up in the
// text. Stopping at the first null or at the size also keeps a body without a terminator from
// being read past its end.
std::string BodyString(const LV2_Atom* a)
{
    const char* body = static_cast<const char*>(LV2_ATOM_BODY_CONST(a));
    return std::string(body, strnlen(body, a->size));
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, don't turn negative and land in the
    // control-character branch below; they are copied as they are.
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Numbers, booleans and URIDs are read only if the atom is large enough to hold them. One that is
// too short falls through to the last line and comes out as its type and size.
std::string AtomToJson(const LV2_Atom* a, const UridMap& u)
{
    if (!a)
        return "null";
    const LV2_URID t = a->type;
    if (Is(u, t, LV2_ATOM__Int) && a->size >= 4)
        return std::to_string(reinterpret_cast<const LV2_Atom_Int*>(a)->body);
    if (Is(u, t, LV2_ATOM__Long) && a->size >= 8)
        return std::to_string(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
    if (Is(u, t, LV2_ATOM__Float) && a->size >= 4)
        return Number(reinterpret_cast<const LV2_Atom_Float*>(a)->body);
    if (Is(u, t, LV2_ATOM__Double) && a->size >= 8)
        return Number(reinterpret_cast<const LV2_Atom_Double*>(a)->body);
    if (Is(u, t, LV2_ATOM__Bool) && a->size >= 4)
        return reinterpret_cast<const LV2_Atom_Bool*>(a)->body ? "true" : "false";
    if (Is(u, t, LV2_ATOM__String) || Is(u, t, LV2_ATOM__Path) || Is(u, t, LV2_ATOM__URI))
        return JsonString(BodyString(a));
    if (Is(u, t, LV2_ATOM__URID) && a->size >= 4)
        return JsonString(Uri(u, reinterpret_cast<const LV2_Atom_URID*>(a)->body));
    if (Is(u, t, LV2_ATOM__Vector) && a->size >= sizeof(LV2_Atom_Vector_Body))
    {
        const auto* v = reinterpret_cast<const LV2_Atom_Vector*>(a);
        const std::uint32_t childSize = v->body.child_size;
        // Keeps the division below from dividing by zero.
        if (childSize == 0)
            return "[]";
        // The atom's size covers the 8-byte vector body and the elements: three floats give 20,
        // and (20 - 8) / 4 = 3. A remainder too short for a whole element is dropped.
        const std::uint32_t n = (a->size - sizeof(LV2_Atom_Vector_Body)) / childSize;
        const auto* data = reinterpret_cast<const std::uint8_t*>(v + 1);
        std::string out = "[";
        for (std::uint32_t i = 0; i < n; ++i)
        {
            if (i)
                out += ", ";
            const void* e = data + i * childSize;
            // The child size has to agree with the child type before an element is read. A
            // mismatch or another type gives null, so the array keeps one entry per element.
            if (Is(u, v->body.child_type, LV2_ATOM__Float) && childSize == 4)
                out += Number(*static_cast<const float*>(e));
            else if (Is(u, v->body.child_type, LV2_ATOM__Double) && childSize == 8)
                out += Number(*static_cast<const double*>(e));
            else if (Is(u, v->body.child_type, LV2_ATOM__Int) && childSize == 4)
                out += std::to_string(*static_cast<const int32_t*>(e));
            else if (Is(u, v->body.child_type, LV2_ATOM__Long) && childSize == 8)
                out += std::to_string(*static_cast<const int64_t*>(e));
            else
                out += "null";
        }
        return out + "]";
    }
    if (Is(u, t, LV2_ATOM__Tuple))
    {
        std::string out = "[";
        bool first = true;
        LV2_ATOM_TUPLE_FOREACH(reinterpret_cast<const LV2_Atom_Tuple*>(a), item)
        {
            if (!first)
                out += ", ";
            first = false;
            out += AtomToJson(item, u);
        }
        return out + "]";
    }
    if ((Is(u, t, LV2_ATOM__Object) || Is(u, t, LV2_ATOM__Blank) || Is(u, t, LV2_ATOM__Resource)) &&
        a->size >= sizeof(LV2_Atom_Object_Body))
    {
        const auto* o = reinterpret_cast<const LV2_Atom_Object*>(a);
        std::string out = "{\"a\": " + JsonString(Uri(u, o->body.otype));
        // An id of 0 means the object has none, so the key is left out.
        if (o->body.id)
            out += ", \"id\": " + JsonString(Uri(u, o->body.id));
        LV2_ATOM_OBJECT_FOREACH(o, prop)
        {
            out += ", " + JsonString(Uri(u, prop->key)) + ": " + AtomToJson(&prop->value, u);
        }
        return out + "}";
    }
    if (Is(u, t, LV2_ATOM__Sequence) && a->size >= sizeof(LV2_Atom_Sequence_Body))
    {
        std::string out = "[";
        bool first = true;
        LV2_ATOM_SEQUENCE_FOREACH(reinterpret_cast<const LV2_Atom_Sequence*>(a), ev)
        {
            if (!first)
                out += ", ";
            first = false;
            out += "{\"frame\": " + std::to_string(ev->time.frames) + ", \"body\": " + AtomToJson(&ev->body, u) + "}";
        }
        return out + "]";
    }
    return "{\"type\": " + JsonString(Uri(u, t)) + ", \"size\": " + std::to_string(a->size) + "}";
}

// Events with a property get the short form, with patch:Set abbreviated and other object types as
// their full URI. The rest show their whole body as JSON.
std::string Notification::Line() const
{
    std::string out = "block " + std::to_string(block) + " frame " + std::to_string(frame) + " ";
    if (!property.empty())
    {
        const char* kind = objectType == LV2_PATCH__Set ? "patch:Set" : objectType.c_str();
        return out + kind + " <" + property + "> = " + valueJson;
    }
    return out + json;
}

std::vector<Notification> DecodeSequence(const LV2_Atom_Sequence* seq, std::uint64_t block, const UridMap& u)
{
    std::vector<Notification> out;
    // No sequence, or a buffer holding some other atom, counts as no events.
    if (!seq || !Is(u, seq->atom.type, LV2_ATOM__Sequence))
        return out;
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
    {
        Notification n;
        n.block = block;
        n.frame = ev->time.frames;
        n.atomType = Uri(u, ev->body.type);
        n.bodySize = ev->body.size;
        n.json = AtomToJson(&ev->body, u);
        // Points into the caller's sequence; the result keeps only copies of what it finds there.
        const LV2_Atom* value = nullptr;
        if ((Is(u, ev->body.type, LV2_ATOM__Object) || Is(u, ev->body.type, LV2_ATOM__Blank)) &&
            ev->body.size >= sizeof(LV2_Atom_Object_Body))
        {
            const auto* o = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            n.objectType = Uri(u, o->body.otype);
            LV2_ATOM_OBJECT_FOREACH(o, prop)
            {
                const char* key = u.Unmap(prop->key);
                if (!key)
                    continue;
                // The first patch:property that is a URID and the first patch:value win; later
                // duplicates are ignored. The object's type isn't checked, so other objects with
                // these keys are decoded too.
                if (std::strcmp(key, LV2_PATCH__property) == 0 && Is(u, prop->value.type, LV2_ATOM__URID) &&
                    n.property.empty())
                    n.property = Uri(u, reinterpret_cast<const LV2_Atom_URID*>(&prop->value)->body);
                else if (std::strcmp(key, LV2_PATCH__value) == 0 && !value)
                    value = &prop->value;
            }
        }
        // The value's type decides whether text or numbers is filled. Types handled by neither,
        // such as tuples, show only in valueType and valueJson. A Long beyond 2^53 can be rounded
        // in numbers, while valueJson keeps every digit.
        if (value)
        {
            n.valueType = Uri(u, value->type);
            n.valueJson = AtomToJson(value, u);
            if (Is(u, value->type, LV2_ATOM__String) || Is(u, value->type, LV2_ATOM__Path) ||
                Is(u, value->type, LV2_ATOM__URI))
                n.text = BodyString(value);
            else if (Is(u, value->type, LV2_ATOM__URID))
                n.text = Uri(u, reinterpret_cast<const LV2_Atom_URID*>(value)->body);
            else if (Is(u, value->type, LV2_ATOM__Float))
                n.numbers.push_back(reinterpret_cast<const LV2_Atom_Float*>(value)->body);
            else if (Is(u, value->type, LV2_ATOM__Double))
                n.numbers.push_back(reinterpret_cast<const LV2_Atom_Double*>(value)->body);
            else if (Is(u, value->type, LV2_ATOM__Int))
                n.numbers.push_back(reinterpret_cast<const LV2_Atom_Int*>(value)->body);
            else if (Is(u, value->type, LV2_ATOM__Long))
                n.numbers.push_back(static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(value)->body));
            else if (Is(u, value->type, LV2_ATOM__Bool))
                n.numbers.push_back(reinterpret_cast<const LV2_Atom_Bool*>(value)->body ? 1 : 0);
            else if (Is(u, value->type, LV2_ATOM__Vector))
            {
                const auto* v = reinterpret_cast<const LV2_Atom_Vector*>(value);
                // Only float vectors fill numbers; the elements of other vectors are found in the
                // JSON alone.
                if (v->body.child_size == 4 && Is(u, v->body.child_type, LV2_ATOM__Float))
                {
                    const std::uint32_t count = (value->size - sizeof(LV2_Atom_Vector_Body)) / 4;
                    const float* f = reinterpret_cast<const float*>(v + 1);
                    n.numbers.assign(f, f + count);
                }
            }
        }
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace vorn::host
