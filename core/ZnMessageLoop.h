#pragma once
// A thread's message-loop object: message filters that may consume a message
// before it is translated and dispatched (newest first), idle handlers called
// when the thread has nothing to do, and the record of the message being handled.
#include "platform/Message.h"

#include <vector>

class IZnMessageFilter {
public:
    virtual ~IZnMessageFilter() = default;
    // True when the message was consumed.
    virtual bool PreTranslateMessage(platform::MSG* msg) = 0;
};

class IZnIdleHandler {
public:
    virtual ~IZnIdleHandler() = default;
    virtual bool OnIdle(int idleCount) = 0;
};

class ZnMessageLoop {
public:
    void AddMessageFilter(IZnMessageFilter* filter) { m_filters.push_back(filter); }
    bool RemoveMessageFilter(IZnMessageFilter* filter);
    void AddIdleHandler(IZnIdleHandler* handler) { m_idleHandlers.push_back(handler); }
    bool RemoveIdleHandler(IZnIdleHandler* handler);

    // Offers the message to the filters, newest first; true when one consumed it.
    bool PreTranslateMessage(platform::MSG* msg);
    // Calls every idle handler with the count; returns false: one idle call per
    // idle period.
    bool OnIdle(int idleCount);

    platform::MSG& CurrentMessage() { return m_current; }

private:
    std::vector<IZnMessageFilter*> m_filters;
    std::vector<IZnIdleHandler*> m_idleHandlers;
    platform::MSG m_current;
};
