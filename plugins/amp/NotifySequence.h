// The notify port of a plug-in that forges its own notifications: opens the
// port's atom:Sequence at the start of a block, writes whole patch:Set events
// at event time 0, and closes the sequence at the end of the block.
//
// An event is written whole or not at all: when the space left in the host's
// buffer is too small for it, nothing of it is written, so the host never sees
// a truncated patch:Set. An unconnected notify port (some hosts leave atom
// ports unconnected) or one too small for the sequence header takes nothing.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>

namespace vorn {

class NotifySequence
{
public:
    // Bytes of the sequence header (atom header and sequence body).
    static constexpr std::uint32_t kHeaderBytes = sizeof(LV2_Atom_Sequence);

    // Bytes of one patch:Set event whose value is a vector of `count` floats:
    // event time, object header and body, the patch:property entry with its URID,
    // the patch:value entry with the vector header and the padded elements.
    static constexpr std::uint32_t FloatVectorEventBytes(std::uint32_t count)
    {
        return 64u + ((8u + 4u * count + 7u) & ~7u);
    }

    // [instantiation] Maps the URIDs of the message and initialises the forge.
    void Map(LV2_URID_Map* map);

    // [audio] Opens the sequence in the port's buffer (capacity: the buffer's atom
    // size, as the host sets it). A null port or a buffer smaller than the header
    // leaves the sequence closed for this block.
    void Begin(LV2_Atom_Sequence* port);
    // [audio] Closes the sequence opened by Begin, if any.
    void End();

    bool IsOpen() const { return open_; }
    // [audio] Bytes still free in the open sequence (0 when closed).
    std::uint32_t Remaining() const;

    // [audio] One patch:Set event at time 0 of `property` with a vector of `count`
    // floats. Returns false, having written nothing, when it does not fit.
    bool WriteFloatVector(LV2_URID property, const float* values, std::uint32_t count);

private:
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame frame_{};
    bool open_ = false;
    LV2_URID patchSet_ = 0;
    LV2_URID patchProperty_ = 0;
    LV2_URID patchValue_ = 0;
    LV2_URID unitsFrame_ = 0;
};

}  // namespace vorn
