#pragma once
// A parameter message that carries transport bytes beside its keys: the payload of
// the send and receive messages between masters and the comm pool.
#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "net/ZnReceiveBacklog.h"

class CZnParamMessageWithBuffer : public CZnParamMessage {
public:
    CZnParamMessageWithBuffer() = default;
    ~CZnParamMessageWithBuffer() override;

    ZnByteBuffer& GetBuffer() { return m_buffer; }
    const ZnByteBuffer& GetBuffer() const { return m_buffer; }
    // Received bytes counted in a backlog until this message is gone.
    void HoldBacklog(ZnReceiveBacklogTicket ticket) { m_backlog = std::move(ticket); }

private:
    ZnByteBuffer m_buffer;
    ZnReceiveBacklogTicket m_backlog;
};
