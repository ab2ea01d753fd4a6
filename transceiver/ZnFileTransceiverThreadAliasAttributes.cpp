// Reading a file's Kad alias attributes, and counting the file's peers, for the
// checks that decide when a file reaches out to its source and to Kad.
#include "transceiver/ZnFileTransceiverThread.h"

#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"

// Answers lookups on a file's children, with a null file or a missing child counting as nothing
// found rather than as an error. FindAliasAttribute fetches the alias child itself, while the text
// and value readers go through ZnFtFileTexts, and GetAliasAttributeInt narrows the value reader's
// result. The peer count walks the servent groups instead and does not touch the alias.
const CZnKadFileSubAttribute* CZnFileTransceiverThread::FindAliasAttribute(const CZnFtBaseFile* file, int32_t index) {
    if (!file)
        return nullptr;
    const auto* alias = DynamicDownCast<CZnKadFileAlias>(file->FindFirstChild(CZnKadFileAlias::GetThisClass(), true));
    return alias ? alias->GetSubAttribute(index, false) : nullptr;
}

std::u16string CZnFileTransceiverThread::GetAliasAttributeText(const CZnFtBaseFile* file, int32_t index) {
    return file ? ZnFtFileTexts(*file).AttributeText(index) : std::u16string();
}

ZnFtAliasValue CZnFileTransceiverThread::GetAliasAttribute(const CZnFtBaseFile* file, int32_t index) {
    return file ? ZnFtFileTexts(*file).Attribute(index) : ZnFtAliasValue{};
}

// The present flag decides, not the number: an attribute that is there with value 0 gives an
// optional holding 0, which a caller can tell from a missing one.
std::optional<uint32_t> CZnFileTransceiverThread::GetAliasAttributeInt(const CZnFtBaseFile* file, int32_t index) {
    const ZnFtAliasValue value = GetAliasAttribute(file, index);
    return value.present ? std::optional<uint32_t>(value.value) : std::nullopt;
}

// Goes from the file to its group of servent groups and on to the peer group. A result of 0 can
// mean an empty peer group or no such group yet, and servents are counted here whatever their
// state.
int32_t CZnFileTransceiverThread::GetPeerServentCount(const CZnFtBaseFile* file) {
    const auto* groups = file ? DynamicDownCast<CZnFtBaseServentGroupGroup>(
                                    file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true))
                              : nullptr;
    const auto* peers = groups ? DynamicDownCast<CZnFtServentGroup_Peer>(
                                     groups->FindFirstChild(CZnFtServentGroup_Peer::GetThisClass(), true))
                               : nullptr;
    return peers ? peers->GetCount() : 0;
}
