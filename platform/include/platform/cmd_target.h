// The base of everything that receives commands: message-map lookup and command handling.
#pragma once

#include "platform/msg_map.h"

// What a handler lookup may report; the route only passes it along.
struct AFX_CMDHANDLERINFO;

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the handler of command nID from this object's message map (or a base class's) when
    // nCode is CN_COMMAND; returns whether one ran. pExtra and pHandlerInfo travel unused.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    // Each class with a table overrides this to return its own map.
    virtual const platform::MessageMap* GetMessageMap() const;

protected:
    static const platform::MessageMap messageMap;
};
