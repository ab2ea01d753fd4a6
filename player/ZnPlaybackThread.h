#pragma once
// The module thread that owns every player window (cell 5 of the global module
// table). A request to play channels becomes player windows: a window already
// showing a channel comes forward, a window that may be taken over switches to
// the channel, or a new window is made; the transceiver is asked to start or stop
// files on the way. It closes the players of a channel on request and destroys
// them all when the program prepares to quit.
#include "core/ZnUserInterfaceModuleThread.h"

#include <cstdint>
#include <list>
#include <set>
#include <vector>

class CZnAbstractWindow;
class CZnDialogMediaPlayer;
class CZnParamMessage;
class CZnParamMessageWithArray;
class CZnParamMessageWithList;

class CZnPlaybackThread : public CZnUserInterfaceModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnPlaybackThread)
public:
    CZnPlaybackThread();
    ~CZnPlaybackThread() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    platform::LRESULT OnPrepareQuitRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                           bool& handled) override;
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override;

    // The players in the list (null slots left out), head first.
    std::vector<CZnDialogMediaPlayer*> GetPlayers() const;

private:
    void OnPlayFilesRequest(platform::WPARAM wParam);
    void OnListFileResponse(const CZnParamMessage& response);
    void OnClosePlayerRequest(const CZnParamMessage& request);

    void OpenFiles(const CZnParamMessageWithArray& request, const CZnParamMessageWithList& files, bool newPlayers);
    bool IsServing() const;

    void AddPlayer(CZnDialogMediaPlayer* player);
    CZnDialogMediaPlayer* FindPlayerByWindow(platform::HWND window) const;
    CZnDialogMediaPlayer* FindPlayerByFile(uint32_t fileNumber) const;
    static const CZnParamMessage* FindFileInfo(const CZnParamMessageWithList& files, uint32_t fileNumber);
    CZnDialogMediaPlayer* FindPlayerToReuse(const std::vector<CZnDialogMediaPlayer*>& zOrder,
                                            const CZnParamMessageWithArray& request,
                                            const CZnParamMessageWithList& files) const;
    // Makes the modeless player window on this thread; 0 when it cannot be made.
    platform::HWND CreatePlayerWindow(CZnDialogMediaPlayer& player);
    // Shows a hidden player or marks it as the one to bring forward.
    static void BringForward(CZnDialogMediaPlayer& player, CZnDialogMediaPlayer*& front);
    // Destroys the player of a slot (its window first) and clears the slot.
    void ClosePlayer(CZnAbstractWindow*& slot);
    void PostFileRequest(platform::UINT message, uint32_t fileNumber);

    // Owner slots of the players; a slot stays when its player goes and is reused.
    std::list<CZnAbstractWindow*> m_players;
    // Handles of the play requests parked while their file list is asked for.
    std::set<int32_t> m_parkedRequests;
};
