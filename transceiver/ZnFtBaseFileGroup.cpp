/*
 * Finds a file or stream cache among a container's direct children by 128-bit hash, walking them
 * in order and asking a per-class helper where each one keeps its hash.
 */
#include "transceiver/ZnFtBaseFileGroup.h"

#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseStreamCache.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseFileGroup, CZnListedContainerObject)

namespace {

// The result points into the child itself, so it is valid only while that child lives.
const UINT128* HashOf(CZnObject* child)
{
    if (const auto* file = DynamicDownCast<CZnFtBaseFile>(child))
        return &file->fileHash;
    if (const auto* cache = DynamicDownCast<CZnFtBaseStreamCache>(child))
        return &cache->hashId;
    return nullptr;
}

} // namespace

CZnObject* FindChildByHashId(const CZnContainerObject* container, const UINT128& hash)
{
    if (!container)
        return nullptr;
    for (CZnObject* child = container->GetFirstChild(); child; child = container->GetNextChild(child)) {
        const UINT128* childHash = HashOf(child);
        if (childHash && UINT128::IsEqual(*childHash, hash))
            return child;
    }
    return nullptr;
}
