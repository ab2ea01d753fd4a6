#pragma once
// The stage record of a player window: which of the 36 stages the window is in
// (announcement page, player preparation, playing, switching), when it got there,
// the announcement address shown and the restart flag of a channel switch. The
// window's handlers step it (ZnDialogMediaPlayerStage.cpp); a state change marks
// the record changed, which keeps the driving loop going.
#include "core/ZnCustomContainerObject.h"

#include <cstdint>
#include <string>

class CZnPlayerStage : public CZnCustomContainerObject {
public:
    enum State : uint32_t {
        STAGE_STATE_INIT = 0,
        STAGE_STATE_STANDBY = 1,
        STAGE_STATE_PREPARE_ANNOUNCE_REQUEST = 2,
        STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING = 3,
        STAGE_STATE_PREPARE_ANNOUNCE_SUCCESS = 4,
        STAGE_STATE_PREPARE_ANNOUNCE_FAILED = 5,
        STAGE_STATE_SHOW_ANNOUNCE_REQUEST = 6,
        STAGE_STATE_SHOW_ANNOUNCE_PROCESSING = 7,
        STAGE_STATE_SHOW_ANNOUNCE_SUCCESS = 8,
        STAGE_STATE_SHOW_ANNOUNCE_FAILED = 9,
        STAGE_STATE_ANNOUNCING = 10,
        STAGE_STATE_HIDE_ANNOUNCE_REQUEST = 11,
        STAGE_STATE_HIDE_ANNOUNCE_PROCESSING = 12,
        STAGE_STATE_HIDE_ANNOUNCE_SUCCESS = 13,
        STAGE_STATE_HIDE_ANNOUNCE_FAILED = 14,
        STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_REQUEST = 15,
        STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_PROCESSING = 16,
        STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_SUCCESS = 17,
        STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_FAILED = 18,
        STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_REQUEST = 19,
        STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_PROCESSING = 20,
        STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_SUCCESS = 21,
        STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_FAILED = 22,
        STAGE_STATE_PREPARE_PLAYER_REQUEST = 23,
        STAGE_STATE_PREPARE_PLAYER_PROCESSING = 24,
        STAGE_STATE_PREPARE_PLAYER_SUCCESS = 25,
        STAGE_STATE_PREPARE_PLAYER_FAILED = 26,
        STAGE_STATE_SHOW_PLAYER_REQUEST = 27,
        STAGE_STATE_SHOW_PLAYER_PROCESSING = 28,
        STAGE_STATE_SHOW_PLAYER_SUCCESS = 29,
        STAGE_STATE_SHOW_PLAYER_FAILED = 30,
        STAGE_STATE_PLAYING = 31,
        STAGE_STATE_HIDE_PLAYER_REQUEST = 32,
        STAGE_STATE_HIDE_PLAYER_PROCESSING = 33,
        STAGE_STATE_HIDE_PLAYER_SUCCESS = 34,
        STAGE_STATE_HIDE_PLAYER_FAILED = 35,
    };
    static constexpr uint32_t kStateCount = 36;

    uint32_t GetState() const { return m_state; }
    // Stores a new state with both stamps (calendar seconds first, then the tick
    // clock) and marks the record changed; the same state again changes nothing.
    void SetState(uint32_t state);
    int64_t GetChangedAtTime() const { return m_changedAtTime; }
    uint32_t GetChangedAtClock() const { return m_changedAtClock; }

    const std::u16string& GetAnnounceAddress() const { return m_announceAddress; }
    void SetAnnounceAddress(std::u16string address) { m_announceAddress = std::move(address); }
    uint32_t GetRestart() const { return m_restart; }
    void SetRestart(uint32_t restart) { m_restart = restart; }

    // The state's name for dumps and test messages ("STAGE_STATE_PLAYING").
    static const char* StateName(uint32_t state);

private:
    uint32_t m_state = STAGE_STATE_INIT;
    int64_t m_changedAtTime = 0;
    uint32_t m_changedAtClock = 0;
    std::u16string m_announceAddress;
    uint32_t m_restart = 0;
};
