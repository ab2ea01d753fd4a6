#pragma once
// What the database update queues and their sessions ask of the Kad thread: the
// state of the program, the database and the Kad network, the requests to the
// database thread, and the Kad searches and stores of a session. The Kad thread
// implements it; tests put a recording one in its place, so that the two state
// machines can be stepped on their own.
#include <cstdint>
#include <set>

#include "core/Uint128.h"

class CZnDbFileUpdateQueue;
class CZnDbFileUpdateSession;
class CZnKadFileAlias;

class IZnDbFileUpdateHost {
public:
    virtual ~IZnDbFileUpdateHost() = default;

    // The program's modules run (the global module in its running state).
    virtual bool IsDbUpdateRunning() = 0;
    // The database module exists and has its connection.
    virtual bool IsDbUpdateConnected() = 0;
    virtual bool IsDbUpdateKadHealthy() = 0;
    virtual const UINT128& GetDbUpdateLocalNodeId() = 0;

    // --- queues ---
    // Posts the list request of the queue to the database thread; false when it
    // could not be sent.
    virtual bool PostDbFetchFileList(CZnDbFileUpdateQueue& queue) = 0;
    // Fills the register queue's list from the local index.
    virtual void CollectDbRegisterList(CZnDbFileUpdateQueue& queue) = 0;

    // --- sessions ---
    // The queue's session manager slot is below its limit.
    virtual bool IsDbUpdateSlotFree(const CZnDbFileUpdateQueue& queue) = 0;
    // The "Search" slot is below its limit.
    virtual bool IsDbUpdateSearchSlotFree() = 0;
    virtual bool PostDbFetchFileAttr(CZnDbFileUpdateSession& session) = 0;
    virtual bool PostDbUpdateFileAttr(CZnDbFileUpdateSession& session, const CZnKadFileAlias& kad) = 0;
    virtual bool PostDbRegisterFile(CZnDbFileUpdateSession& session, const CZnKadFileAlias& kad) = 0;
    // One detail search of the alias (at the registrar `node`, or anywhere when it is
    // zero) whose end comes back to the session; false when it did not start.
    virtual bool StartDbFetchKadFile(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                     const UINT128& node) = 0;
    // One store of the alias's details (at `node`, or at the nearest nodes when zero);
    // the store starters add each store they start to the session's pending count.
    virtual bool StartDbStoreFileDetail(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                        const UINT128& node) = 0;
    // The keyword stores of the alias; false when a store that was due failed.
    virtual bool StartDbStoreFileKeywords(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias) = 0;
    // Merges a configuration record into the local index.
    virtual void MergeDbConfigAlias(const CZnKadFileAlias& alias) = 0;
    // The local index's alias of the same identity, its values loaded; null when absent.
    virtual CZnKadFileAlias* FindDbLocalAlias(const CZnKadFileAlias& alias) = 0;
    // The registrars named by the owner's configuration record; false without one.
    virtual bool CollectDbRegistrars(const std::u16string& owner, std::set<UINT128>& registrars) = 0;
};
