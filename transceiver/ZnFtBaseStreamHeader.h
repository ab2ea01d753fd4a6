#pragma once
// The header of a stream cache. It knows the stream's sequence ring, so every
// comparison and step of packet-group sequences goes through it.
#include <cstdint>

#include "core/ZnCustomContainerObject.h"
#include "transceiver/ZnFtSequenceRing.h"

class CZnFtBaseStreamHeader : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamHeader)

public:
    virtual int32_t GetMaxBitRate() const = 0;
    virtual uint32_t GetSequenceRingSize() const = 0;
    virtual int CompareSequence(uint32_t a, uint32_t b) const;
    virtual int32_t SequenceDistance(uint32_t a, uint32_t b) const;
    virtual uint32_t AdvanceSequence(uint32_t a, int32_t step) const;

    ZnFtSequenceRing GetSequenceRing() const { return ZnFtSequenceRing{GetSequenceRingSize()}; }
};
