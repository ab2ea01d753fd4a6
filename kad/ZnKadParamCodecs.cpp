/*
 * Turns Kad objects into parameter messages and back, with sequences of records packed inside
 * binary parameters. The reading loops share NextKadRecord, which decodes one record, steps over
 * it and tells the end of the bytes from a decoding error through `failed`. Records are applied as
 * they are read, so a bad one stops the loop but the effect of those before it stays. A missing
 * required parameter throws instead of giving a result of 0.
 */
#include "kad/ZnKadParamCodecs.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileSubAttributeGroup.h"
#include "kad/ZnKadRoutingTable.h"

#include <memory>

// Reaching the end leaves `failed` untouched, so the caller has to start it as false. `order` is
// passed to every Decode of a sequence and must live outside the caller's loop.
bool NextKadRecord(ZnByteBuffer& bytes, CZnParamMessage& record, int32_t& order, bool& failed)
{
    if (bytes.GetUnreadCount() <= 0)
        return false;
    // One message object is reused for the whole sequence; without clearing it, an optional
    // parameter of the previous record could show through in this one.
    record.RemoveAll();
    const int32_t used = CZnParamMessage::Decode(record, bytes, &order);
    // A count of zero has to end the loop too: nothing would be skipped and the same bytes would
    // be decoded again without end.
    if (used <= 0) {
        failed = true;
        return false;
    }
    bytes.Skip(used);
    return true;
}

int32_t AddParameters_ContactInfo(CZnParamMessage& message, const ZnKadContactInfo& record)
{
    return ZnKadContactInfo::AddParameters(record, message, true, true);
}

int32_t ExtractParameters_ContactInfo(ZnKadContactInfo& record, const CZnParamMessage& message, int32_t order,
                                      const ZnKadContactInfo& local)
{
    return ZnKadContactInfo::ExtractParameters(&local, record, message, order);
}

int32_t AddParameters_LocalContact(CZnParamMessage& message, const ZnKadContactInfo& local)
{
    // The record is serialised on its own and then stored as one binary value, which is the form
    // ExtractParameters_RemoteContact reads as its first record.
    CZnParamMessage record;
    AddParameters_ContactInfo(record, local);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(record, bytes);
    message.SetParamBinaryFromBuffer(PARAM_CONTACT, bytes);
    return 1;
}

int32_t ExtractParameters_RemoteContact(const CZnParamMessage& message, CZnKadRoutingTable& table,
                                        ZnKadContactInfo* sender)
{
    if (!message.HasParam(PARAM_CONTACT))
        return 1;
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_CONTACT);
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    for (bool first = true; NextKadRecord(bytes, record, order, failed); first = false) {
        // The pointer owns the contact until the table takes it, so a refused contact, or one
        // whose extraction throws, is deleted here.
        auto contact = std::make_unique<CZnKadContact>();
        ExtractParameters_ContactInfo(contact->GetContactInfo(), record, order,
                                      table.GetLocalContact().GetContactInfo());
        // Copied before the contact is offered, so the caller learns the sender even when the
        // table refuses the record.
        if (first && sender)
            *sender = contact->GetContactInfo();
        const ZnKadRecordOrigin origin = first ? ZnKadRecordOrigin::Self : ZnKadRecordOrigin::ThirdParty;
        // AttachContact also gives 0 when it only refreshed a stored contact from this record; the
        // object is still ours then and must not be released.
        if (table.AttachContact(contact.get(), origin))
            contact.release();
    }
    if (failed) {
        ZN_DEBUG_FLAG("undecodable contact record from a peer");
        return 0;
    }
    return 1;
}

// `order` affects only the nested attribute records; the outer message is encoded by the caller.
int32_t AddParameters_FileInfo(CZnParamMessage& message, const CZnKadFileAlias& alias, int32_t order,
                               bool withAttributes)
{
    message.SetParamUInt128(PARAM_FILE_HASH, alias.fileHash);
    message.SetParamUInt(PARAM_FILE_KIND, static_cast<uint32_t>(alias.fileType));
    message.SetParamString(PARAM_NAME, alias.fileName);
    message.SetParamString(PARAM_OWNER_NAME, alias.ownerName);
    if (!withAttributes)
        return 1;
    ZnByteBuffer records;
    if (const CZnKadFileAttributeGroup* attributes = alias.GetAttributeGroup()) {
        for (CZnObject* child = attributes->GetFirstChild(); child; child = attributes->GetNextChild(child)) {
            auto* attribute = static_cast<CZnKadFileAttribute*>(child);
            const CZnKadFileSubAttributeGroup* subs = attribute->GetSubAttributeGroup(false);
            // An attribute without any value gives no record, and rbegin() below needs a map that
            // is not empty.
            if (!subs || subs->GetIndex().Entries().empty())
                continue;
            CZnParamMessage record;
            // The index is a std::map, so rbegin() is the value with the greatest key; the other
            // values of the attribute are not sent.
            AddParameters_FileAttributeInfo(record, *subs->GetIndex().Entries().rbegin()->second);
            CZnParamMessage::Encode(record, records, order);
        }
    }
    // Written even when there are no records, because ExtractParameters_FileAlias requires the
    // parameter when it reads attributes.
    message.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, records);
    return 1;
}

int32_t AddParameters_FileAttributeInfo(CZnParamMessage& message, const CZnKadFileSubAttribute& sub)
{
    message.SetParamUInt(PARAM_ATTRIBUTE_INDEX, static_cast<uint32_t>(sub.attributeIndex));
    message.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, static_cast<uint32_t>(sub.level));
    message.SetParamUInt(PARAM_ATTRIBUTE_AGE, sub.age);
    message.SetParamUInt(PARAM_ATTRIBUTE_TTL, sub.timeToLive);
    message.SetParam(PARAM_ATTRIBUTE_VALUE, sub.value);
    return 1;
}

// Fields are assigned one after another, so a throw for a missing parameter leaves the alias
// partly filled.
int32_t ExtractParameters_FileAlias(CZnKadFileAlias& alias, const CZnParamMessage& message, bool withAttributes)
{
    alias.fileHash = message.GetParamUInt128(PARAM_FILE_HASH);
    alias.fileType = static_cast<int32_t>(message.GetParamUInt(PARAM_FILE_KIND, true));
    alias.fileName = message.GetParamString(PARAM_NAME, true);
    alias.ownerName = message.GetParamString(PARAM_OWNER_NAME, true);
    if (withAttributes) {
        ZnByteBuffer bytes = message.GetParamBinary(PARAM_ALIAS_ATTRIBUTES, true);
        ExtractFromBuffer_FileAttributes(alias, bytes, nullptr);
    }
    return 1;
}

int32_t ExtractFromBuffer_FileAttributes(CZnKadFileAlias& alias, ZnByteBuffer& bytes, CZnKadFileAlias* second)
{
    // The guard puts the read position back on return, so the caller can read or forward the same
    // bytes again.
    ZnByteBufferReadGuard guard(bytes);
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    while (NextKadRecord(bytes, record, order, failed)) {
        const int32_t index = static_cast<int32_t>(record.GetParamUInt(PARAM_ATTRIBUTE_INDEX, true));
        const int32_t level = static_cast<int32_t>(record.GetParamUInt(PARAM_ATTRIBUTE_LEVEL, true));
        const uint32_t age = record.GetParamUInt(PARAM_ATTRIBUTE_AGE, true);
        const uint32_t ttl = record.GetParamUInt(PARAM_ATTRIBUTE_TTL, true);
        const CZnVariant& value = record.GetParam(PARAM_ATTRIBUTE_VALUE, true);
        // Read without the required flag, unlike the others, since AddParameters_FileAttributeInfo
        // leaves the locale out.
        const int32_t locale = static_cast<int32_t>(record.GetParamUInt(PARAM_ATTRIBUTE_LOCALE));
        alias.AddSubAttribute(index, level, locale, age, ttl, value);
        if (second)
            second->AddSubAttribute(index, level, locale, age, ttl, value);
    }
    return failed ? 0 : 1;
}

int32_t ExtractFromBuffer_FileSources(CZnKadFile& file, ZnByteBuffer& bytes, CZnKadFile* second, int32_t* count,
                                      const ZnKadContactInfo& local)
{
    ZnByteBufferReadGuard guard(bytes);
    if (count)
        *count = 0;
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    while (NextKadRecord(bytes, record, order, failed)) {
        ZnKadContactInfo source;
        ExtractParameters_ContactInfo(source, record, order, local);
        // Also keeps the unsigned subtraction below from wrapping. A TTL of 119 is skipped, 120
        // passes and becomes 0, and a record with TTL 500 and age 30 is stored with 380 and 150.
        if (source.timeToLive < kKadSourceTtlMargin)
            continue;
        source.timeToLive -= kKadSourceTtlMargin;
        source.age += kKadSourceTtlMargin;
        // Counts records, not distinct sources, so a repeated id counts each time. The local
        // node's own record is left out of the count but is still added as a source.
        if (count && !(source.contactId == local.contactId))
            ++*count;
        file.AddFileSource(source);
        if (second)
            second->AddFileSource(source);
    }
    return failed ? 0 : 1;
}
