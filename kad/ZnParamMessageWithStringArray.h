#pragma once
// A parameter message with an array of texts that the receiver extends and sends back.
#include "core/ZnParamMessage.h"
#include "core/ZnArray.h"

class CZnParamMessageWithStringArray : public CZnParamMessage {
public:
    ZnStringArray& GetStrings() { return m_strings; }
    const ZnStringArray& GetStrings() const { return m_strings; }

private:
    ZnStringArray m_strings;
};
