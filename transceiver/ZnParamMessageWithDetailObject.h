#pragma once
// A request that carries a container the transceiver fills with detail objects
// (the connection list of a file); the filled container travels back with it.
#include "core/ZnListedContainerObjectWithParamMessage.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithDetailObject : public CZnParamMessage {
public:
    CZnListedContainerObjectWithParamMessage& GetDetailObject() { return m_detail; }
    const CZnListedContainerObjectWithParamMessage& GetDetailObject() const { return m_detail; }

private:
    CZnListedContainerObjectWithParamMessage m_detail;
};
