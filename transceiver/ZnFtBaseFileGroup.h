#pragma once
// The transceiver thread's container of files.
#include "core/Uint128.h"
#include "core/ZnListedContainerObject.h"

class CZnFtBaseFileGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseFileGroup)
};

// The first child, in child order, whose 128-bit hash equals `hash`, or null.
// A file's hash is its file hash, a stream cache's its stream hash id; other
// children never match.
CZnObject* FindChildByHashId(const CZnContainerObject* container, const UINT128& hash);
