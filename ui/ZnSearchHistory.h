#pragma once
// The search texts a search dialog offers in its keyword box: the preset keywords
// (string 10003, split at ";"), the history saved in the settings ("Search" /
// "History") and the texts searched in this dialog. Saving merges this dialog's
// texts into the saved history (each text once, ignoring case, the newest last, at
// most 100) and writes it only when it changed.
#include <string>
#include <string_view>
#include <vector>

class ZnAppProfile;

class CZnSearchHistory {
public:
    static constexpr size_t kMaxSaved = 100;

    explicit CZnSearchHistory(ZnAppProfile& profile) : m_profile(profile) {}

    // Reads the presets from the string table and the saved history from the
    // settings store (under the profile's read lock).
    void Load();
    // The text was searched here: it moves to the end of this dialog's texts.
    void NoteSearched(const std::u16string& text);
    // Reloads the saved history, merges this dialog's texts into it and writes
    // it (under the profile's write lock) when it differs from the stored value.
    void Save();
    // Forgets the saved history and this dialog's texts, and saves.
    void Clear();
    bool IsPreset(std::u16string_view text) const;

    // The keyword box's items: `hot`, the presets, the saved history and this
    // dialog's texts, each once ignoring case, sorted ignoring case (stable); then
    // `clear` as the last item.
    std::vector<std::u16string> KeywordBoxItems(const std::u16string& hot, const std::u16string& clear) const;

    const std::vector<std::u16string>& GetPresets() const { return m_presets; }
    const std::vector<std::u16string>& GetSaved() const { return m_saved; }
    const std::vector<std::u16string>& GetSearched() const { return m_searched; }

private:
    std::u16string ReadStored() const;

    ZnAppProfile& m_profile;
    std::vector<std::u16string> m_presets;
    std::vector<std::u16string> m_saved;
    std::vector<std::u16string> m_searched;
};

// Removes every text equal to `text` ignoring case.
void RemoveTextNoCase(std::vector<std::u16string>& texts, std::u16string_view text);
