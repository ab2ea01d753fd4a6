#pragma once
// A parameter message that carries transport bytes beside its keys: the payload of
// the send and receive messages between masters and the comm pool.
#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithBuffer : public CZnParamMessage {
public:
    CZnParamMessageWithBuffer() = default;
    ~CZnParamMessageWithBuffer() override;

    ZnByteBuffer& GetBuffer() { return m_buffer; }
    const ZnByteBuffer& GetBuffer() const { return m_buffer; }

private:
    ZnByteBuffer m_buffer;
};
