#pragma once
// Listed container with one embedded parameter message: the base of detail objects
// that are filled from, or into, a message.
#include "core/ZnListedContainerObject.h"
#include "core/ZnParamMessage.h"

class CZnListedContainerObjectWithParamMessage : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnListedContainerObjectWithParamMessage)

public:
    CZnParamMessage& GetParamMessage() { return m_message; }
    const CZnParamMessage& GetParamMessage() const { return m_message; }

private:
    CZnParamMessage m_message;
};
