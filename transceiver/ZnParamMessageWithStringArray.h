#pragma once
// A request that carries an array of texts the receiver fills in (owner names).
#include "core/ZnArray.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithStringArray : public CZnParamMessage {
public:
    ZnStringArray& GetStrings() { return m_strings; }
    const ZnStringArray& GetStrings() const { return m_strings; }

private:
    ZnStringArray m_strings;
};
