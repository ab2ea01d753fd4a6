#pragma once
// A parameter message carrying lines of text: the body of a debug-dump request,
// which each module fills in and sends back.
#include "core/ZnParamMessage.h"
#include "core/ZnStringList.h"

class CZnParamMessageWithStringList : public CZnParamMessage {
public:
    ZnStringList& GetLines() { return m_lines; }

private:
    ZnStringList m_lines;
};
