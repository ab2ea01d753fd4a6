#pragma once
// A parameter message carrying an array of 32-bit values (the selected file ids of a
// request, for example).
#include "core/ZnArray.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithArray : public CZnParamMessage {
public:
    CZnParamMessageWithArray() = default;
    ~CZnParamMessageWithArray() override;

    ZnIntArray& GetArray() { return m_array; }
    const ZnIntArray& GetArray() const { return m_array; }

private:
    ZnIntArray m_array;
};
