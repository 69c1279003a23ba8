/*
 * Forges patch:Set events directly into the host's notify buffer. Map has to run first, since it
 * supplies the URIDs and the forge's type ids. After that each block goes through Begin, its
 * writes and End, and open_ makes the writes and the closing pop do nothing when Begin found no
 * usable port.
 */
#include "plugins/amp/NotifySequence.h"

#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

namespace vorn {

void NotifySequence::Map(LV2_URID_Map* map)
{
    lv2_atom_forge_init(&forge_, map);
    patchSet_ = map->map(map->handle, LV2_PATCH__Set);
    patchProperty_ = map->map(map->handle, LV2_PATCH__property);
    patchValue_ = map->map(map->handle, LV2_PATCH__value);
    unitsFrame_ = map->map(map->handle, LV2_UNITS__frame);
}

void NotifySequence::Begin(LV2_Atom_Sequence* port)
{
    open_ = false;
    if (port == nullptr || port->atom.size < kHeaderBytes)
    {
        lv2_atom_forge_set_buffer(&forge_, nullptr, 0);
        return;
    }
    // The atom size is the capacity only until the sequence head below overwrites it.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(port), port->atom.size);
    open_ = lv2_atom_forge_sequence_head(&forge_, &frame_, unitsFrame_) != 0;
}

void NotifySequence::End()
{
    if (open_)
        lv2_atom_forge_pop(&forge_, &frame_);
    open_ = false;
}

std::uint32_t NotifySequence::Remaining() const
{
    return open_ && forge_.size > forge_.offset ? forge_.size - forge_.offset : 0;
}

bool NotifySequence::WriteFloatVector(LV2_URID property, const float* values, std::uint32_t count)
{
    // Checked up front because the forge calls below go unchecked. Four floats need 64 + 24 = 88
    // bytes.
    if (Remaining() < FloatVectorEventBytes(count))
        return false;
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &object, 0, patchSet_);
    lv2_atom_forge_key(&forge_, patchProperty_);
    lv2_atom_forge_urid(&forge_, property);
    lv2_atom_forge_key(&forge_, patchValue_);
    lv2_atom_forge_vector(&forge_, sizeof(float), forge_.Float, count, values);
    lv2_atom_forge_pop(&forge_, &object);
    return true;
}

}  // namespace vorn
