#pragma once
// A request that carries a second parameter message for the answer's file
// information (the player's single-file list). The carrier owns the detail
// message, so whoever frees the carrier frees both.
#include <memory>

#include "core/ZnParamMessage.h"

class CZnParamMessageWithDetail : public CZnParamMessage {
public:
    CZnParamMessageWithDetail() : m_detail(std::make_unique<CZnParamMessage>()) {}

    CZnParamMessage& GetDetail() { return *m_detail; }
    const CZnParamMessage& GetDetail() const { return *m_detail; }

private:
    std::unique_ptr<CZnParamMessage> m_detail;
};
