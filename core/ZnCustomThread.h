#pragma once
// The thread class from which every thread of the program derives. Adds sending
// parameter messages (the body parked in the message object table, its handle in
// WPARAM) and synchronous requests (an event in WPARAM that the receiver sets).
#include "core/ZnBaseThread.h"

class CZnParamMessage;

class CZnCustomThread : public CZnBaseThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnCustomThread)
public:
    CZnCustomThread() = default;

    // Process-wide: when set, every custom thread writes its profiler report to
    // the dump file as it ends. Off by default.
    static void SetProfilerReportEnabled(bool enabled);
    static bool IsProfilerReportEnabled();

    bool InitInstance() override;
    uint32_t ExitInstance() override;
    uint32_t Run() override;
    void ProcessMessage(platform::MSG& msg) override;
    bool ProcessHiddenWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    void OnException(uint32_t code, const std::u16string& text) override;

    // Forwards code and text to OnException; the first argument is not used.
    virtual void HandleException(void* unused, uint32_t code, const std::u16string& text);
    // True to have COM initialised on the thread (a no-op here).
    virtual bool IsComRequired();

    // Parks `body` and posts `message` with its handle to `target`. When the post
    // fails the body is taken back and deleted, and the result is false.
    static bool PostParamMessage(CZnBaseThread* target, platform::UINT message, CZnParamMessage* body);
    // Posts `message` to `target` with a new event in WPARAM and waits until the
    // receiver sets it. The wait also ends, with false, when the target thread
    // ends first, so a thread that died or dropped the request cannot hang the
    // caller for good. False without waiting when the post failed.
    static bool SendAndWait(CZnBaseThread* target, platform::UINT message, platform::LPARAM lParam);
};
