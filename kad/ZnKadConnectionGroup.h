#pragma once
// The groups that hold a Kad session's connections. A connection group counts each
// Kad connection added to it in the total of the session manager above it.
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"

class CZnKadConnectionGroup : public CZnMasterConnectionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnectionGroup)

protected:
    void OnAddChild(CZnObject* child) override;
};

class CZnKadConnectionGroupGroup : public CZnMasterConnectionGroupGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnectionGroupGroup)
};
