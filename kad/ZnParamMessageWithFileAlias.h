#pragma once
// A parameter message carrying one file alias beside its keys (registration,
// record and merge requests of the channel database, detail-search reports).
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileAlias.h"

class CZnParamMessageWithFileAlias : public CZnParamMessage {
public:
    CZnParamMessageWithFileAlias() = default;
    ~CZnParamMessageWithFileAlias() override;

    CZnKadFileAlias& GetFileAlias() { return m_alias; }
    const CZnKadFileAlias& GetFileAlias() const { return m_alias; }

private:
    CZnKadFileAlias m_alias;
};
