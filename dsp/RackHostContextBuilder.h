#pragma once

#include "arp/transport/TransportSnapshot.h"
#include "fx/RackHostContext.h"

namespace marlume::dsp
{
/** The rack's host context of one block, from the block's resolved transport
    (field for field where the names agree, every transport flag included),
    the tempo the engine stands by (the host's last valid tempo, 120 before
    any) and whether the host reported a valid tempo this block. The pitch
    tracking state stays idle: the engine fills it just before the rack runs.
    Any thread; pure. */
fx::RackHostContext makeRackHostContext (const arp::TransportSnapshot& transport, double bpm, bool bpmValid) noexcept;
} // namespace marlume::dsp
