#pragma once
// A container object holding one Kad contact record.
#include "core/ZnCustomContainerObject.h"
#include "core/ZnKadContactInfo.h"

class CZnKadContact : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContact)

public:
    // Copies the whole record: id, distance, age, TTL and all address lists.
    void SetContactInfo(const ZnKadContactInfo& record) { m_info = record; }
    const ZnKadContactInfo& GetContactInfo() const { return m_info; }
    ZnKadContactInfo& GetContactInfo() { return m_info; }

    // The container's lines, then the id, age and TTL when set and each address list
    // that is not empty.
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    ZnKadContactInfo m_info;
};
