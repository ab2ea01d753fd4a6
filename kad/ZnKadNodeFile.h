#pragma once
// The node file: what a Kad node keeps across runs. The node's own section (id, the
// computer it belongs to, save time, node name, build), its routing-table contacts and
// candidate boot contacts, its boot hosts, and the aliases of its keyword index and
// file index with their values, as records of the program's record-store layout.
//
// Loading ages everything by the downtime since the save. The stored node id is used
// only on the computer that saved it. A file that exists but cannot be read is moved
// aside before anything overwrites it.
#include "core/ZnRecordStore.h"

#include <cstdint>
#include <string>

class CZnKadBootHostList;
class CZnKadLocalIndex;
class CZnKadRoutingTable;
class ZnAppProfile;

enum ZnKadNodeFileRecordKind : uint32_t {
    KAD_NODE_RECORD_LOCAL = 1,
    KAD_NODE_RECORD_CONTACT = 2,
    KAD_NODE_RECORD_BOOT_HOST = 5,
    KAD_NODE_RECORD_KEYWORD_ALIAS = 6,
    KAD_NODE_RECORD_FILE_ALIAS = 7,
};

class CZnKadNodeFile {
public:
    static constexpr uint32_t kBuildNumber = 75;
    // Files of older builds hold aliases in a form this build does not read.
    static constexpr uint32_t kMinAliasBuild = 22;
    // Contacts of a file older than this go to the boot candidates, not to the table.
    static constexpr int64_t kMaxTableDowntime = 3600;
    static constexpr const char16_t* kDefaultNodeName = u"default";

    // The structures the file is read into and written from; all belong to the Kad
    // thread. The profile is shared and locked here around its use.
    CZnKadNodeFile(ZnAppProfile& profile, CZnKadRoutingTable& table, CZnKadLocalIndex& index,
                   CZnKadBootHostList& hosts);

    // Reads the file at `osPath` (a missing file is no error), makes a node id when
    // none was loaded, adds the built-in boot hosts (";"-separated URLs) after the
    // stored ones, and saves at once when the id or the node name was made here or the
    // file could not be read. The result is that of reading. An empty path keeps the
    // node in memory only.
    ZnRecordStoreReadResult Load(const std::string& osPath, std::u16string_view computerId,
                                 std::u16string_view builtInHosts);
    // Writes the whole file through a flushed temporary file; 0 or the errno of the
    // step that failed (the old file then stays). EPERM while an unreadable file could
    // not be moved aside: it is never overwritten. Aliases idle in the alias cache
    // are read from it for the file and go back to it, unless `atStop`: the cache
    // file goes with the stop, so they stay in memory.
    int Save(const std::string& osPath, std::u16string_view computerId, bool atStop = false);
    // The file's bytes as Save would write them.
    std::string BuildBytes(std::u16string_view computerId, bool scramble = true, bool atStop = false);

    int64_t GetDowntime() const { return m_downtime; }
    uint32_t GetSavedBuildNumber() const { return m_savedBuild; }
    bool IsScrambled() const { return m_scrambled; }
    bool IsDirty() const { return m_dirty; }
    bool IsSaveBlocked() const { return m_saveBlocked; }

    // The downtime rule for one stored contact: age and TTL after `downtime` seconds,
    // clamped to their 32-bit range; true when it may go back into the routing table.
    static bool AgeStoredContact(uint32_t& age, uint32_t& ttl, int64_t downtime);
    // The downtime for a save time (seconds since 2000) read at `now`: 0 for a time in
    // the future.
    static int64_t DowntimeSince(int64_t savedAt, int64_t now);

private:
    bool ReadRecord(uint32_t kind, const CZnParamMessage& payload);
    bool ReadLocal(const CZnParamMessage& payload);
    bool ReadContact(const CZnParamMessage& payload);
    bool ReadBootHost(const CZnParamMessage& payload);
    bool ReadKeywordAlias(const CZnParamMessage& payload);
    bool ReadFileAlias(const CZnParamMessage& payload);
    // A node id for the records that follow when none was loaded.
    void EnsureLocalId();

    void WriteLocal(ZnRecordStoreWriter& writer, std::u16string_view computerId);
    void WriteContacts(ZnRecordStoreWriter& writer);
    void WriteAliases(ZnRecordStoreWriter& writer, bool atStop);

    ZnAppProfile& m_profile;
    CZnKadRoutingTable& m_table;
    CZnKadLocalIndex& m_index;
    CZnKadBootHostList& m_hosts;
    std::u16string m_computerId;
    int64_t m_now = 0;
    int64_t m_downtime = 0;
    uint32_t m_savedBuild = 0;
    bool m_scrambled = false;
    bool m_dirty = false;
    bool m_saveBlocked = false;
};

// This computer's id as the node file binds it: the host name's first label, upper
// case, at most 15 characters.
std::u16string GetKadComputerId();
