#pragma once
// The header of an ASF stream: the parsed header record with its raw bytes.
#include <cstdint>
#include <string>

#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtBaseStreamHeader.h"

class CZnFtStreamHeader_Asf : public CZnFtBaseStreamHeader {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamHeader_Asf)

public:
    ZnAsfHeaderInfo& GetInfo() { return m_info; }
    const ZnAsfHeaderInfo& GetInfo() const { return m_info; }

    int32_t GetMaxBitRate() const override { return static_cast<int32_t>(m_info.maxBitrate); }
    // A complete file wraps after the seconds its send duration reaches (whole
    // seconds + 1); a broadcast, or a file too long for that, at 4294967.
    uint32_t GetSequenceRingSize() const override;

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    ZnAsfHeaderInfo m_info;
};

// "ASF Header Buffer(<n>(0x<n>) bytes):" and a hex dump of the unread bytes, 16 a line.
void DumpAsfHeaderBuffer(const ZnByteBuffer& buffer, ZnStringList& lines);
