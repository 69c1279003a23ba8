// The neural amp modeller's control outputs: each keeps its value and writes
// it every block (the host owns the buffer and may write over it), built from
// its port's entry in the table. Audio thread only; nothing allocates.
#pragma once

#include "framework/portgen/PortTable.h"

namespace vorn::nam_impl {

// An output that shows its value from connection on and every block.
struct CachedOutputPort
{
    float* data = nullptr;
    float value;

    explicit constexpr CachedOutputPort(const vorn::portgen::Port& port) : value(port.defaultValue) {}

    void Connect(float* p)
    {
        data = p;
        Write();
    }
    void Set(float v)
    {
        value = v;
        Write();
    }
    void Write()
    {
        if (data)
            *data = value;
    }
};

}  // namespace vorn::nam_impl
