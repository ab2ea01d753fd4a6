#pragma once
// A request whose answer goes into a second parameter message that travels with it;
// deleting the request deletes that message too.
#include "core/ZnParamMessage.h"

#include <memory>

class CZnParamMessageWithDetail : public CZnParamMessage {
public:
    CZnParamMessageWithDetail() : m_detail(std::make_unique<CZnParamMessage>()) {}

    CZnParamMessage& GetDetail() { return *m_detail; }
    const CZnParamMessage& GetDetail() const { return *m_detail; }

private:
    std::unique_ptr<CZnParamMessage> m_detail;
};
