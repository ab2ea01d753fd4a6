#pragma once
// The Kad entry of one file: its hash, the source count a search found, and at most
// one alias group and one source group.
#include "core/Uint128.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnListedContainerObject.h"

#include <cstdint>

class CZnKadFileAliasGroup;
class CZnKadFileSource;
class CZnKadFileSourceGroup;

class CZnKadFile : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFile)

public:
    // A file keeps at most this many sources; records of further contacts are dropped.
    static constexpr int32_t kMaxSources = 256;

    UINT128 fileHash;
    uint32_t sourceCount = 0;

    CZnKadFileAliasGroup* GetAliasGroup(bool create);
    CZnKadFileSourceGroup* GetSourceGroup(bool create);
    // The source of the record's contact id: new, or refreshed from the record when
    // the record is not older than it (unsigned age); null when the file is full.
    CZnKadFileSource* AddFileSource(const ZnKadContactInfo& record);
};
