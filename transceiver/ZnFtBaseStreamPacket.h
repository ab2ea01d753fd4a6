#pragma once
// A packet of a packet group, and the packet kept in one byte buffer.
#include "core/ZnByteBuffer.h"
#include "core/ZnObject.h"

class CZnFtBaseStreamPacket : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamPacket)
};

class CZnFtStreamPacket_SingleBuffer : public CZnFtBaseStreamPacket {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamPacket_SingleBuffer)

public:
    ZnByteBuffer& GetBuffer() { return m_buffer; }
    const ZnByteBuffer& GetBuffer() const { return m_buffer; }

protected:
    ZnByteBuffer m_buffer;
};
