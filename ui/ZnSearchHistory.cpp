/*
 * Combines preset, stored and newly searched texts into the choices of a keyword box. Load fills
 * the presets and the stored texts, NoteSearched collects new ones in memory, and Save reads the
 * settings value again before merging, so entries stored by another writer since Load are kept.
 * ReadStored gives its read lock back on return, so Save and Clear no longer hold it when they ask
 * for the write lock.
 */
#include "ui/ZnSearchHistory.h"

#include "core/ZnAppProfile.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnLocalizedString.h"
#include "resources/ZnSettingsDefaults.h"
#include "ui/ZnUiText.h"

#include <algorithm>

namespace {

constexpr int32_t kStringPresetKeywords = 10003;

const settings_defaults::Entry& HistoryEntry() {
    static const settings_defaults::Entry* entry =
        settings_defaults::Find(settings_defaults::kSearch, u"History");
    return *entry;
}

std::vector<std::u16string> SplitNonEmpty(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> pieces;
    // For "a;;b" the passes give "a", an empty piece that is dropped, then "b". The last piece has
    // no separator, so the min stops remove_prefix from running past the end.
    while (!text.empty()) {
        const size_t end = std::min(text.find(separator), text.size());
        if (end > 0)
            pieces.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return pieces;
}

} // namespace

void RemoveTextNoCase(std::vector<std::u16string>& texts, std::u16string_view text) {
    std::erase_if(texts, [&](const std::u16string& held) { return ZnEqualsNoCase(held, text); });
}

std::u16string CZnSearchHistory::ReadStored() const {
    const settings_defaults::Entry& entry = HistoryEntry();
    std::u16string stored(entry.defaultText);
    const auto lock = m_profile.LockForReading();
    m_profile.ReadString(stored, ZnSettingsStore::kHiveCurrentUser, entry.section, entry.key, entry.defaultText);
    return stored;
}

void CZnSearchHistory::Load() {
    m_presets = SplitNonEmpty(GetLocalizedString(m_profile, kStringPresetKeywords), u';');
    m_saved.clear();
    DecodeTextList(ReadStored(), m_saved);
}

void CZnSearchHistory::NoteSearched(const std::u16string& text) {
    // The comparison here is exact, so "Jazz" and "jazz" can both be held; Save then drops the
    // earlier spelling and keeps the later one.
    std::erase(m_searched, text);
    m_searched.push_back(text);
}

void CZnSearchHistory::Save() {
    const std::u16string stored = ReadStored();
    std::vector<std::u16string> loaded;
    DecodeTextList(stored, loaded);
    m_saved.clear();
    MergeTextListNoCase(m_saved, loaded);
    for (const std::u16string& text : m_searched) {
        RemoveTextNoCase(m_saved, text);
        m_saved.push_back(text);
    }
    // The oldest texts stand at the front: with 103 entries the first three go.
    if (m_saved.size() > kMaxSaved)
        m_saved.erase(m_saved.begin(), m_saved.end() - ptrdiff_t(kMaxSaved));
    const std::u16string encoded = EncodeTextList(m_saved);
    if (encoded == stored)
        return;
    const settings_defaults::Entry& entry = HistoryEntry();
    const auto lock = m_profile.LockForWriting();
    m_profile.WriteString(entry.section, entry.key, encoded);
}

void CZnSearchHistory::Clear() {
    m_saved.clear();
    m_searched.clear();
    const settings_defaults::Entry& entry = HistoryEntry();
    const std::u16string stored = ReadStored();
    if (stored.empty())
        return;
    const auto lock = m_profile.LockForWriting();
    m_profile.WriteString(entry.section, entry.key, u"");
}

bool CZnSearchHistory::IsPreset(std::u16string_view text) const {
    return std::any_of(m_presets.begin(), m_presets.end(),
                       [&](const std::u16string& preset) { return ZnEqualsNoCase(preset, text); });
}

std::vector<std::u16string> CZnSearchHistory::KeywordBoxItems(const std::u16string& hot,
                                                             const std::u16string& clear) const {
    std::vector<std::u16string> items;
    // The first spelling merged wins, so `hot` takes precedence over a preset or history text that
    // differs only in case.
    MergeTextListNoCase(items, {hot});
    MergeTextListNoCase(items, m_presets);
    MergeTextListNoCase(items, m_saved);
    MergeTextListNoCase(items, m_searched);
    SortTextListNoCase(items);
    // Added after the sort and without a duplicate check, so it stays last.
    items.push_back(clear);
    return items;
}
