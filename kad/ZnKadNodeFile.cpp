/*
 * Saves a node's state to a record store file and restores it at the next start: its identity,
 * contacts, boot hosts and the aliases of the local index. Loading passes the records one at a
 * time to a reader for their kind, which ages contacts and aliases by the time the node was down.
 * That downtime comes from the local record, so it has to stand first, as the saving side writes
 * it. Whatever a load had to create or repair is marked dirty and saved before the load ends,
 * unless an unreadable file could not be moved out of the way.
 */
#include "kad/ZnKadNodeFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include "core/ZnAppProfile.h"
#include "core/ZnParamKeys.h"
#include "core/ZnRandom.h"
#include "core/ZnSecondsSince2000.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadConfigFileAliasHelperObject.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasWalk.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnKadRoutingTable.h"
#include "platform/Clock.h"

namespace {

constexpr int64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

// Negative values become 0 and values beyond 32 bits the largest one, so a long downtime cannot
// wrap round to a short one.
uint32_t ClampToUint32(int64_t value) { return static_cast<uint32_t>(value < 0 ? 0 : (value > kMaxUint32 ? kMaxUint32 : value)); }

} // namespace

CZnKadNodeFile::CZnKadNodeFile(ZnAppProfile& profile, CZnKadRoutingTable& table, CZnKadLocalIndex& index,
                               CZnKadBootHostList& hosts)
    : m_profile(profile), m_table(table), m_index(index), m_hosts(hosts)
{
}

// A save time in the future, as after the clock was set back, counts as no downtime.
int64_t CZnKadNodeFile::DowntimeSince(int64_t savedAt, int64_t now) { return now > savedAt ? now - savedAt : 0; }

// Moves a contact's age and time to live forward by the downtime and tells whether it may still
// enter the routing table. With age 100, TTL 500 and 200 seconds down, both become 300 and
// kMaxTableDowntime decides. A TTL of exactly 200 would be used up: it becomes 0 and the result is
// false.
bool CZnKadNodeFile::AgeStoredContact(uint32_t& age, uint32_t& ttl, int64_t downtime)
{
    const uint32_t elapsed = ClampToUint32(downtime);
    // The sum is formed in 64 bits, so it is capped instead of wrapping.
    age = ClampToUint32(int64_t{age} + elapsed);
    if (ttl > elapsed) {
        ttl -= elapsed;
        return downtime <= kMaxTableDowntime;
    }
    ttl = 0;
    return false;
}

// --- loading ---

ZnRecordStoreReadResult CZnKadNodeFile::Load(const std::string& osPath, std::u16string_view computerId,
                                             std::u16string_view builtInHosts)
{
    // The time is taken once so that the whole load is measured against one moment. Until a local
    // record has been read the downtime stays 0 and nothing is aged.
    m_computerId.assign(computerId);
    m_now = GetSecondsSince2000();
    m_downtime = 0;
    m_savedBuild = 0;
    m_dirty = false;
    m_saveBlocked = false;
    ZnRecordStoreReadInfo info;
    // An empty path is treated like a missing file: nothing is read, but the node still gets its
    // id, name and boot hosts below.
    const ZnRecordStoreReadResult result = osPath.empty() ? ZnRecordStoreReadResult::kMissing : ReadRecordStore(
        osPath,
        [this](uint32_t kind) {
            // Alias records are wanted only if the build number that ReadLocal took from the local
            // record is at least kMinAliasBuild; the other known kinds are read whatever the
            // build. Unknown kinds are declined.
            switch (kind) {
            case KAD_NODE_RECORD_LOCAL:
            case KAD_NODE_RECORD_CONTACT:
            case KAD_NODE_RECORD_BOOT_HOST:
                return true;
            case KAD_NODE_RECORD_KEYWORD_ALIAS:
            case KAD_NODE_RECORD_FILE_ALIAS:
                return m_savedBuild >= kMinAliasBuild;
            default:
                return false;
            }
        },
        [this](uint32_t kind, const CZnParamMessage& payload) {
            try {
                return ReadRecord(kind, payload);
            } catch (const CZnSimpleException&) {
                return false; // a record without its required keys ends the loading
            }
        },
        &info);
    m_scrambled = info.scrambled;
    if (result != ZnRecordStoreReadResult::kLoaded && result != ZnRecordStoreReadResult::kMissing) {
        // What was read so far stays; the file itself is kept for whoever wants to look
        // at it, and is never overwritten in place.
        m_saveBlocked = !SetUnreadableStoreAside(osPath);
        // Makes the save below write a new file from what was read. If the old file could not be
        // set aside, m_saveBlocked makes that save return without writing.
        m_dirty = true;
    }
    // Covers a missing file, one without a local record and one saved on another computer. A new
    // id marks the state dirty, so it is saved in this same load and the next start finds it
    // again.
    EnsureLocalId();
    // Hosts of the node's own setting take the place of the program's: the program's
    // hosts an earlier start saved are dropped unless the setting names them too.
    if (!builtInHosts.empty() && builtInHosts != DefaultBootHostsText() &&
        m_hosts.RemoveBootHostAddressesNotIn(DefaultBootHostsText(), builtInHosts) > 0)
        m_dirty = true;
    // Comes after the removal above, so the hosts now configured are in the list whether or not an
    // earlier save held them.
    m_hosts.AddBootHostAddresses(builtInHosts);
    if (m_dirty && !osPath.empty()) {
        Save(osPath, computerId);
        m_dirty = false;
    }
    return result;
}

// False ends the loading, so the readers return true for a record they merely skip, and a kind
// without a reader is passed over the same way.
bool CZnKadNodeFile::ReadRecord(uint32_t kind, const CZnParamMessage& payload)
{
    switch (kind) {
    case KAD_NODE_RECORD_LOCAL:
        return ReadLocal(payload);
    case KAD_NODE_RECORD_CONTACT:
        // Contacts are placed by their distance to the local id, so one must exist before the
        // first is attached. A local record that comes later can no longer replace it, because
        // ReadLocal takes an id only while the current one is zero.
        EnsureLocalId();
        return ReadContact(payload);
    case KAD_NODE_RECORD_BOOT_HOST:
        return ReadBootHost(payload);
    case KAD_NODE_RECORD_KEYWORD_ALIAS:
        EnsureLocalId();
        return ReadKeywordAlias(payload);
    case KAD_NODE_RECORD_FILE_ALIAS:
        EnsureLocalId();
        return ReadFileAlias(payload);
    default:
        return true;
    }
}

bool CZnKadNodeFile::ReadLocal(const CZnParamMessage& payload)
{
    auto lock = m_profile.LockForWriting();
    const UINT128 id = payload.GetParamUInt128(PARAM_CONTACT_ID);
    const std::u16string computer = payload.GetParamString(PARAM_COMPUTER_NAME);
    const int64_t savedAt = static_cast<int64_t>(payload.GetParamUInt64(PARAM_TIME_STAMP, true));
    // Build and downtime are taken even when the file comes from another computer, because its
    // contacts and aliases have aged all the same.
    m_savedBuild = payload.GetParamUInt(PARAM_BUILD_NUMBER);
    m_downtime = DowntimeSince(savedAt, m_now);
    // The id is this node's only on the computer that saved it, and only before any
    // contact was placed by the distance to another id.
    CZnKadContact& local = m_table.GetLocalContact();
    // When a file is copied to another computer, the names differ, id and node name are not taken
    // over, and EnsureLocalId later draws a new id. Two nodes therefore do not end up sharing one.
    if (computer == m_computerId && UINT128::IsZero(local.GetContactInfo().contactId)) {
        m_profile.SetNodeName(payload.GetParamString(PARAM_NODE_NAME));
        ZnKadContactInfo& info = local.GetContactInfo();
        info.age = 0;
        info.timeToLive = 0;
        info.contactId = id;
        m_profile.SetLocalContact(info);
    }
    if (m_profile.GetNodeName().empty()) {
        m_profile.SetNodeName(kDefaultNodeName);
        m_dirty = true;
    }
    return true;
}

// Does nothing once an id is set, so it can be called before each record that depends on one.
void CZnKadNodeFile::EnsureLocalId()
{
    ZnKadContactInfo& info = m_table.GetLocalContact().GetContactInfo();
    if (!UINT128::IsZero(info.contactId))
        return;
    // info refers to the table's own contact, so the table has the id at once; the profile is then
    // given the same values.
    info.contactId = GenerateRandomUint128();
    info.age = 0;
    info.timeToLive = 0;
    auto lock = m_profile.LockForWriting();
    m_profile.SetLocalContact(info);
    if (m_profile.GetNodeName().empty())
        m_profile.SetNodeName(kDefaultNodeName);
    m_dirty = true;
}

bool CZnKadNodeFile::ReadContact(const CZnParamMessage& payload)
{
    ZnKadContactInfo record;
    ExtractParameters_ContactInfo(record, payload, 0, m_table.GetLocalContact().GetContactInfo());
    // The node's own id can turn up among saved contacts; it must not become a contact of itself.
    if (UINT128::IsZero(record.contactId) || record.contactId == m_table.GetLocalId())
        return true; // not a node to keep: skipped
    const bool intoTable = AgeStoredContact(record.age, record.timeToLive, m_downtime);
    auto* contact = new CZnKadContact;
    contact->SetContactInfo(record);
    // The contact belongs to this method until the table or the candidate list accepts it. One
    // that is too old, or that the table turns down, is offered as a boot candidate, and if that
    // fails too it is deleted here.
    if (intoTable && m_table.AttachContact(contact, ZnKadRecordOrigin::Self))
        return true;
    if (!m_table.AddCandidateBootContact(contact))
        delete contact;
    return true;
}

bool CZnKadNodeFile::ReadBootHost(const CZnParamMessage& payload)
{
    m_hosts.AddBootHostAddress(payload.GetParamString(PARAM_URL, true));
    return true;
}

bool CZnKadNodeFile::ReadKeywordAlias(const CZnParamMessage& payload)
{
    const std::u16string text = payload.GetParamString(PARAM_KEYWORD, true);
    const UINT128 keywordId = payload.GetParamUInt128(PARAM_KEYWORD_ID);
    // The record is read into a temporary and aged there. If no attributes are left, the method
    // returns before the index is touched, so expired records leave no empty keyword or file
    // behind.
    CZnKadFileAlias stored;
    ExtractParameters_FileAlias(stored, payload, true);
    AgeingFileAlias(stored, ClampToUint32(m_downtime));
    stored.LimitAttributeTTL();
    if (!stored.HasAttributes())
        return true;
    CZnKadKeyword* keyword = m_index.GetKeywordIndex().FindOrCreateKeyword(keywordId, text, true);
    CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(true) : nullptr;
    CZnKadFileAlias* alias = files ? files->FindOrCreateFileAliasOf(stored, true) : nullptr;
    if (!alias)
        return true;
    // An alias already in the index may be idle, with its values in the cache file. They are
    // loaded before the merge so that it works on the full set, and the merged result is put back
    // at the end.
    m_index.GetCache().LoadFromCache_FileAlias(*alias);
    alias->MergeFrom(stored, false, true);
    m_index.MapFileKeyword(*alias, keywordId);
    m_index.GetCache().SaveToCache_FileAlias(*alias);
    return true;
}

bool CZnKadNodeFile::ReadFileAlias(const CZnParamMessage& payload)
{
    CZnKadFileAlias stored;
    ExtractParameters_FileAlias(stored, payload, true);
    // Aged only, not capped like a keyword alias: a channel waiting for its registrar
    // keeps the stream location's time to live it was stored with, which is what the
    // New queue asks of it.
    AgeingFileAlias(stored, ClampToUint32(m_downtime));
    if (!stored.HasAttributes())
        return true;
    // Drops an alias that is unregistered and cannot be registered either. Aliases of the
    // configuration type are exempt from this test.
    if (stored.fileType != CZnKadLocalIndex::kConfigFileType && CZnKadAliasCache::IsFileUnregistered(stored) &&
        !CZnKadLocalIndex::CanFileBeRegistered(stored))
        return true;
    CZnKadFileAlias* alias = m_index.GetFileIndex().FindOrCreateFileAliasOf(stored, true);
    if (!alias)
        return true;
    m_index.GetCache().LoadFromCache_FileAlias(*alias);
    alias->MergeFrom(stored, false, true);
    // An owner's configuration remembers when it was last searched, so that a restart
    // does not search every owner again at once.
    if (alias->fileType == CZnKadLocalIndex::kConfigFileType && payload.HasParam(PARAM_CONFIG_FILE_FIELD))
        if (auto* helper = FindOrCreateChildOf<CZnKadConfigFileAliasHelperObject>(alias)) {
            // The record holds the seconds between the last search and the save, and the downtime
            // is added: 100 saved plus 500 down puts the search 600 seconds ago. The result is at
            // least 1 because WriteAliases takes 0 to mean that there is no search time.
            const int64_t since = int64_t(payload.GetParamUInt(PARAM_CONFIG_FILE_FIELD)) + m_downtime;
            helper->lastSearchTime = std::max<int64_t>(1, platform::Time64() - since);
        }
    m_index.GetCache().SaveToCache_FileAlias(*alias);
    return true;
}

// --- saving ---

int CZnKadNodeFile::Save(const std::string& osPath, std::u16string_view computerId, bool atStop)
{
    // A blocked save reports EPERM and leaves the file on disk alone; the block lasts until the
    // next Load clears it.
    if (m_saveBlocked || osPath.empty())
        return EPERM;
    return WriteRecordStore(osPath, BuildBytes(computerId, true, atStop));
}

std::string CZnKadNodeFile::BuildBytes(std::u16string_view computerId, bool scramble, bool atStop)
{
    ZnRecordStoreWriter writer(scramble);
    // The local record must stay first: Load needs its id, build number and time before it meets
    // contacts and aliases.
    WriteLocal(writer, computerId);
    WriteContacts(writer);
    for (const ZnKadBootHostEntry& entry : m_hosts.GetEntries()) {
        CZnParamMessage payload;
        payload.SetParamString(PARAM_URL, entry.url);
        writer.AddRecord(KAD_NODE_RECORD_BOOT_HOST, payload);
    }
    WriteAliases(writer, atStop);
    return writer.GetBytes();
}

void CZnKadNodeFile::WriteLocal(ZnRecordStoreWriter& writer, std::u16string_view computerId)
{
    auto lock = m_profile.LockForWriting();
    CZnParamMessage payload;
    payload.SetParamUInt128(PARAM_CONTACT_ID, m_table.GetLocalId());
    payload.SetParamString(PARAM_COMPUTER_NAME, computerId);
    // The next Load derives the downtime from this stamp, and with it the ageing of contacts and
    // aliases.
    payload.SetParamUInt(PARAM_TIME_STAMP, ClampToUint32(GetSecondsSince2000()));
    payload.SetParamString(PARAM_NODE_NAME, m_profile.GetNodeName());
    payload.SetParamUInt(PARAM_BUILD_NUMBER, kBuildNumber);
    writer.AddRecord(KAD_NODE_RECORD_LOCAL, payload);
}

namespace {

void WriteContact(ZnRecordStoreWriter& writer, const ZnKadContactInfo& record)
{
    CZnParamMessage payload;
    AddParameters_ContactInfo(payload, record);
    writer.AddRecord(KAD_NODE_RECORD_CONTACT, payload);
}

// Walks the bucket tree depth first, writing a bucket's own contacts before those of its children.
void WriteBucket(ZnRecordStoreWriter& writer, const CZnKadBucket& bucket)
{
    for (CZnObject* child = bucket.Contacts.GetFirstChild(); child; child = bucket.Contacts.GetNextChild(child)) {
        if (auto* contact = DynamicDownCast<CZnKadContact>(child))
            WriteContact(writer, contact->GetContactInfo());
    }
    for (int32_t i = 0; i < bucket.GetCount(); ++i)
        WriteBucket(writer, *bucket.GetChild(i));
}

} // namespace

void CZnKadNodeFile::WriteContacts(ZnRecordStoreWriter& writer)
{
    WriteBucket(writer, m_table.GetRoot());
    // The zero is set on the live candidate, not on a copy. At the next load AgeStoredContact
    // finds no TTL left and returns false, so the contact goes back to the candidates instead of
    // into the table.
    CZnKadContactGroup& boot = m_table.GetBootContacts();
    for (CZnObject* child = boot.GetFirstChild(); child; child = boot.GetNextChild(child)) {
        if (auto* contact = DynamicDownCast<CZnKadContact>(child)) {
            // A candidate is only a hint for the next start, never a live contact.
            contact->GetContactInfo().timeToLive = 0;
            WriteContact(writer, contact->GetContactInfo());
        }
    }
}

void CZnKadNodeFile::WriteAliases(ZnRecordStoreWriter& writer, bool atStop)
{
    CZnKadAliasCache& cache = m_index.GetCache();
    // Each alias's record with its values: an alias in use is written as it is; one
    // idle in the cache file is read from it and, unless the cache goes with the
    // stop, put back (an alias in use moved out now would only be read back at its
    // next use).
    const auto write = [&](CZnKadFileAlias& alias, uint32_t kind, CZnParamMessage& payload) {
        // Noted before loading, because the load changes what IsLoaded_FileAlias reports, and the
        // decision to put the alias back depends on its state beforehand.
        const bool idle = !CZnKadAliasCache::IsLoaded_FileAlias(alias);
        if (idle)
            cache.LoadFromCache_FileAlias(alias);
        AddParameters_FileInfo(payload, alias, 0, true);
        writer.AddRecord(kind, payload);
        if (idle && !atStop)
            cache.SaveToCache_FileAlias(alias);
    };
    CZnKadKeywordGroup& keywords = m_index.GetKeywordIndex();
    for (CZnObject* child = keywords.GetFirstChild(); child; child = keywords.GetNextChild(child)) {
        auto* keyword = DynamicDownCast<CZnKadKeyword>(child);
        CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(false) : nullptr;
        if (!files)
            continue;
        // An alias is written once for each keyword it is listed under, with the text and id that
        // ReadKeywordAlias needs to find the keyword again.
        ForEachAlias(*files, [&](CZnKadFileAlias& alias) {
            CZnParamMessage payload;
            payload.SetParamString(PARAM_KEYWORD, keyword->keywordText);
            payload.SetParamUInt128(PARAM_KEYWORD_ID, keyword->keywordId);
            write(alias, KAD_NODE_RECORD_KEYWORD_ALIAS, payload);
        });
    }
    ForEachAlias(m_index.GetFileIndex(), [&](CZnKadFileAlias& alias) {
        CZnParamMessage payload;
        // Stores how long ago the search was, not when, so that the load can add the downtime. A
        // search time in the future is written as 0 seconds. Without a search time the field is
        // left out, and the load then leaves the helper alone.
        if (const auto* helper = FirstChildOf<CZnKadConfigFileAliasHelperObject>(&alias))
            if (helper->lastSearchTime != 0)
                payload.SetParamUInt(PARAM_CONFIG_FILE_FIELD,
                                     uint32_t(std::clamp<int64_t>(platform::Time64() - helper->lastSearchTime, 0,
                                                                  std::numeric_limits<uint32_t>::max())));
        write(alias, KAD_NODE_RECORD_FILE_ALIAS, payload);
    });
}

// Names the computer for the check in ReadLocal, so its result has to stay the same from one start
// to the next; after a change of host name the node draws a new id.
std::u16string GetKadComputerId()
{
    // The buffer is zeroed and gethostname is given one byte less, so the name is terminated even
    // if it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return u"LOCALHOST";
    std::u16string id;
    // Keeps at most 15 characters up to the first dot and raises a to z:
    // "kad-node-number-12.local" becomes "KAD-NODE-NUMBER". Other bytes go through unsigned char,
    // so values above 127 are not sign-extended.
    for (const char* c = name; *c && *c != '.' && id.size() < 15; ++c)
        id.push_back(static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : static_cast<unsigned char>(*c)));
    // A host name that is empty or starts with a dot leaves nothing, and the fixed name is used as
    // if the call had failed.
    return id.empty() ? u"LOCALHOST" : id;
}
