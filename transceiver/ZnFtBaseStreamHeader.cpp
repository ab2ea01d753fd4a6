/*
 * Does sequence arithmetic on the ring whose size the concrete header supplies, so by default
 * comparison, distance and step all follow GetSequenceRingSize().
 */
#include "transceiver/ZnFtBaseStreamHeader.h"

ZN_IMPLEMENT_RUNTIME_CLASS(CZnFtBaseStreamHeader, CZnCustomContainerObject)

int CZnFtBaseStreamHeader::CompareSequence(uint32_t a, uint32_t b) const
{
    return CompareSequenceOnRing(a, b, GetSequenceRingSize());
}

int32_t CZnFtBaseStreamHeader::SequenceDistance(uint32_t a, uint32_t b) const
{
    return GetSequenceRing().Distance(a, b);
}

uint32_t CZnFtBaseStreamHeader::AdvanceSequence(uint32_t a, int32_t step) const
{
    return GetSequenceRing().Advance(a, step);
}
