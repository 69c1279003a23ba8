// [audio] patch:Get / patch:Set dispatch and the notifications written to the
// notify port. Nothing here allocates, locks or makes a system call. Input
// comes from the host and is bounds-checked before it is read.
#include "framework/Lv2Plugin.h"

#include <lv2/atom/util.h>

#include <cstdint>
#include <cstring>

namespace plexa::lv2_plugin {

namespace {

// The property value of `key` inside an object body, or null. Stops at the
// first property whose header or value would run past the body.
const LV2_Atom* FindProperty(const LV2_Atom_Object* object, LV2_URID key)
{
    // Offsets count from the start of the object body, as atom.size does: it leaves out the 8-byte
    // atom header.
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&object->body);
    const uint32_t size = object->atom.size;
    // The id and otype fill the first 8 bytes, so properties start at offset 8. An object holding
    // just those two gives null.
    uint32_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset + sizeof(LV2_Atom_Property_Body) <= size)
    {
        const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
        const uint32_t valueEnd = offset + sizeof(LV2_Atom_Property_Body) + prop->value.size;
        if (valueEnd > size || valueEnd < offset)
            return nullptr;
        // The first match wins; a later duplicate is not seen. The value's type is not checked, so
        // callers must do that before reading its body.
        if (prop->key == key)
            return &prop->value;
        // Properties start on 8-byte boundaries, but value.size leaves the padding out. A 4-byte
        // URID at offset 8 takes 16 + 4 = 20 bytes, padded to 24, so the next property is at 32.
        offset += lv2_atom_pad_size(sizeof(LV2_Atom_Property_Body) + prop->value.size);
    }
    return nullptr;
}

// Gives 0 for a null atom, another type or a short body. LV2 reserves 0 as an invalid URID, so
// callers can read it as "absent".
LV2_URID UridValue(const LV2_Atom* atom, LV2_URID atomUrid)
{
    if (atom && atom->type == atomUrid && atom->size >= sizeof(LV2_URID))
        return reinterpret_cast<const LV2_Atom_URID*>(atom)->body;
    return 0;
}

// atom:Blank and atom:Resource are deprecated names of atom:Object, but
// hosts may still send them.
bool IsObjectType(const LV2_Atom_Forge& forge, LV2_URID type)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return type == forge.Object || type == forge.Blank || type == forge.Resource;
#pragma GCC diagnostic pop
}

}  // namespace

// run calls this after BeginAtomOutput and before Run, so replies land in the same block's output.
// Event times are not looked at: messages take effect at the start of the block.
void Lv2Plugin::HandleEvents(LV2_Atom_Sequence* sequence)
{
    if (!sequence || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body))
        return;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&sequence->body);
    const uint32_t size = sequence->atom.size;
    uint32_t offset = sizeof(LV2_Atom_Sequence_Body);
    while (offset + sizeof(LV2_Atom_Event) <= size)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
        const uint32_t eventEnd = offset + sizeof(LV2_Atom_Event) + event->body.size;
        if (eventEnd > size || eventEnd < offset)
            return;  // a truncated event ends the sequence
        const LV2_URID type = event->body.type;
        // Other event types are stepped over. The size is tested first because DispatchObject
        // reads otype without a check of its own.
        if (IsObjectType(inputForge, type) && event->body.size >= sizeof(LV2_Atom_Object_Body))
        {
            DispatchObject(reinterpret_cast<const LV2_Atom_Object*>(&event->body));
        }
        offset += lv2_atom_pad_size(sizeof(LV2_Atom_Event) + event->body.size);
    }
}

// Messages of another otype are ignored, and a Set lacking a usable property or value is dropped
// without a reply.
void Lv2Plugin::DispatchObject(const LV2_Atom_Object* object)
{
    if (object->body.otype == urids.patch_Set)
    {
        const LV2_Atom* property = FindProperty(object, urids.patch_property);
        const LV2_Atom* value = FindProperty(object, urids.patch_value);
        if (property && value && property->type == urids.atom_URID && property->size >= sizeof(LV2_URID))
            OnPatchSet(reinterpret_cast<const LV2_Atom_URID*>(property)->body, value);
    }
    else if (object->body.otype == urids.patch_Get)
    {
        // patch:accept takes precedence over patch:property. One of the wrong type counts as
        // absent, so a Get whose properties are both unusable is answered like a bare Get, with
        // everything.
        LV2_URID requested = UridValue(FindProperty(object, urids.patch_accept), urids.atom_URID);
        if (requested == 0)
            requested = UridValue(FindProperty(object, urids.patch_property), urids.atom_URID);
        if (requested != 0)
            OnPatchGet(requested);
        else
            OnPatchGetAll();
    }
}

void Lv2Plugin::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    // Numeric values are dropped here: a Set from the host reaches the plug-in as text or not at
    // all.
    if (value->type != urids.atom_Path && value->type != urids.atom_String)
        return;
    // The text must be NUL-terminated inside the atom; anything else is malformed.
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // The zero test must come first, or size - 1 would wrap. The size includes the NUL: "abc" has
    // size 4 and its NUL at text[3], and an empty string has size 1 and passes.
    if (value->size == 0 || text[value->size - 1] != '\0')
        return;
    // The text points into the host's input buffer, so a handler that keeps it past this block
    // must copy it. An accepted value is echoed as received; the echo is lost if the output is
    // full.
    if (OnPatchPathSet(property, text))
        PutPatchPropertyPath(0, property, text);
}

void Lv2Plugin::OnPatchGet(LV2_URID property)
{
    // Null means there is no value to report, and the request goes unanswered.
    if (const char* text = OnGetPatchPropertyValue(property))
        PutPatchPropertyPath(0, property, text);
}

void Lv2Plugin::BeginAtomOutput(LV2_Atom_Sequence* sequence)
{
    static_assert(kSequenceHeaderBytes == sizeof(LV2_Atom_Sequence));
    // On entry atom.size holds the port's capacity. It must be read before the sequence head is
    // written, which overwrites that field.
    const uint32_t capacity = sequence ? sequence->atom.size : 0;
    lv2_atom_forge_set_buffer(&outputForge, reinterpret_cast<uint8_t*>(sequence), capacity);
    if (capacity < kSequenceHeaderBytes)
    {
        // The header does not fit: write nothing at all this block.
        lv2_atom_forge_set_buffer(&outputForge, nullptr, 0);
        // With a null buffer OutputHasRoom refuses every event, so the Put methods return false
        // for the whole block.
        std::memset(&outputFrame, 0, sizeof(outputFrame));
        return;
    }
    // The forge keeps a pointer to outputFrame, so it has to be a member. Each later write also
    // grows the size of this open sequence, which leaves it valid after any event without a
    // closing pop.
    lv2_atom_forge_sequence_head(&outputForge, &outputFrame, urids.units_frame);
}

bool Lv2Plugin::OutputHasRoom(uint32_t eventBytes) const
{
    return outputForge.buf != nullptr && outputForge.offset + eventBytes <= outputForge.size;
}

// One patch:Set event: the header, then the value the caller writes, then the
// object is closed so every open frame's size stays consistent. Nothing is
// written unless the whole event fits.
template <class WriteValue>
bool Lv2Plugin::PutPatchSet(int64_t frameTime, LV2_URID property, uint32_t valueBodyBytes, WriteValue writeValue)
{
    // valueBodyBytes must match the body writeValue writes, without atom header or padding. Too
    // small a count would let the forge run out midway and leave a broken object.
    if (!OutputHasRoom(PatchSetEventBytes(valueBodyBytes)))
        return false;
    LV2_Atom_Forge_Frame frame;
    // LV2 expects event times in ascending order; nothing here sorts or checks them, so callers
    // must write in time order. A float event takes 8 + 16 + 8 + 16 + 8 + 16 = 72 bytes.
    lv2_atom_forge_frame_time(&outputForge, frameTime);
    lv2_atom_forge_object(&outputForge, &frame, 0, urids.patch_Set);
    lv2_atom_forge_key(&outputForge, urids.patch_property);
    lv2_atom_forge_urid(&outputForge, property);
    lv2_atom_forge_key(&outputForge, urids.patch_value);
    writeValue(&outputForge);
    // The forge's stack points at the local frame, so it must be popped before returning.
    lv2_atom_forge_pop(&outputForge, &frame);
    return true;
}

// The C++ type of the value picks the overload, and with it the atom type the host receives.
bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, float value)
{
    return PutPatchSet(frameTime, property, sizeof(value),
                       [value](LV2_Atom_Forge* f) { lv2_atom_forge_float(f, value); });
}

bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, double value)
{
    return PutPatchSet(frameTime, property, sizeof(value),
                       [value](LV2_Atom_Forge* f) { lv2_atom_forge_double(f, value); });
}

bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, int32_t value)
{
    return PutPatchSet(frameTime, property, sizeof(value),
                       [value](LV2_Atom_Forge* f) { lv2_atom_forge_int(f, value); });
}

bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, int64_t value)
{
    return PutPatchSet(frameTime, property, sizeof(value),
                       [value](LV2_Atom_Forge* f) { lv2_atom_forge_long(f, value); });
}

bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, bool value)
{
    // An atom:Bool body is a 32-bit integer, so sizeof(bool) would count too little.
    return PutPatchSet(frameTime, property, sizeof(int32_t),
                       [value](LV2_Atom_Forge* f) { lv2_atom_forge_bool(f, value); });
}

bool Lv2Plugin::PutPatchProperty(int64_t frameTime, LV2_URID property, size_t count, const float* values)
{
    const auto n = static_cast<uint32_t>(count);
    // The vector body holds the element size and type, 8 bytes, before the elements: four floats
    // make 8 + 16 = 24.
    return PutPatchSet(
        frameTime, property, sizeof(LV2_Atom_Vector_Body) + n * sizeof(float),
        [n, values](LV2_Atom_Forge* f) { lv2_atom_forge_vector(f, sizeof(float), f->Float, n, values); });
}

bool Lv2Plugin::PutPatchPropertyString(int64_t frameTime, LV2_URID property, const char* value)
{
    const auto length = static_cast<uint32_t>(std::strlen(value));
    // The forge takes the length without the NUL but writes it too, hence the extra byte in the
    // room check: "abc" has length 3 and body 4.
    return PutPatchSet(frameTime, property, length + 1,
                       [value, length](LV2_Atom_Forge* f) { lv2_atom_forge_string(f, value, length); });
}

bool Lv2Plugin::PutPatchPropertyPath(int64_t frameTime, LV2_URID property, const char* value)
{
    const auto length = static_cast<uint32_t>(std::strlen(value));
    return PutPatchSet(frameTime, property, length + 1,
                       [value, length](LV2_Atom_Forge* f) { lv2_atom_forge_path(f, value, length); });
}

// Sends the URI as text in an atom:URI, not as a mapped URID.
bool Lv2Plugin::PutPatchPropertyUri(int64_t frameTime, LV2_URID property, const char* value)
{
    const auto length = static_cast<uint32_t>(std::strlen(value));
    return PutPatchSet(frameTime, property, length + 1,
                       [value, length](LV2_Atom_Forge* f) { lv2_atom_forge_uri(f, value, length); });
}

bool Lv2Plugin::PutPatchPropertyStrings(int64_t frameTime, LV2_URID property, size_t count, const char* const* values)
{
    // Summed in 64 bits so that many strings cannot wrap the total. The limit below leaves
    // headroom for the 32-bit sizes added later.
    uint64_t body = 0;
    for (size_t i = 0; i < count; ++i)
        body += TupleStringBytes(static_cast<uint32_t>(std::strlen(values[i])));
    if (body > UINT32_MAX / 2)
        return false;
    return PutPatchSet(frameTime, property, static_cast<uint32_t>(body), [count, values](LV2_Atom_Forge* f) {
        LV2_Atom_Forge_Frame tuple;
        lv2_atom_forge_tuple(f, &tuple);
        // The strings are measured again here, so they must not change after the sum above. Each
        // is a padded atom of its own: "abc" takes 8 + 4 bytes, padded to 16.
        for (size_t i = 0; i < count; ++i)
            lv2_atom_forge_string(f, values[i], static_cast<uint32_t>(std::strlen(values[i])));
        // Frames close innermost first: the tuple here, then the object in PutPatchSet.
        lv2_atom_forge_pop(f, &tuple);
    });
}

// The object carries no properties, so the event is 8 bytes of time and 16 of object header.
bool Lv2Plugin::PutStateChanged(int64_t frameTime)
{
    if (!OutputHasRoom(kStateChangedEventBytes))
        return false;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&outputForge, frameTime);
    lv2_atom_forge_object(&outputForge, &frame, 0, urids.state_StateChanged);
    lv2_atom_forge_pop(&outputForge, &frame);
    return true;
}

}  // namespace plexa::lv2_plugin
