/*
 * Answers questions about a group's search sessions by walking its child objects. ForEachSession
 * does the walk and passes over children of other classes, and the three queries gather their
 * result in captured variables. Nothing is cached, so each call reflects the current children.
 */
#include "ui/ZnUserFileSearchSesionGroup.h"

#include <algorithm>

ZN_IMPLEMENT_DYNCREATE(CZnUserFileSearchSesionGroup, CZnBaseSessionGroup)

namespace {

template <class Fn>
void ForEachSession(const CZnUserFileSearchSesionGroup& group, Fn fn) {
    // The next child is looked up after `fn` returns, so `fn` must not remove the current one from
    // the group.
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child))
        if (auto* session = DynamicDownCast<CZnUserFileSearchSession>(child))
            fn(*session);
}

} // namespace

CZnUserFileSearchSession* CZnUserFileSearchSesionGroup::FindByCookie(uint32_t cookie) const {
    CZnUserFileSearchSession* found = nullptr;
    // Cookie 0 stands for no session and finds nothing.
    if (cookie != 0)
        ForEachSession(*this, [&](CZnUserFileSearchSession& session) {
            if (!found && session.GetObjectIndex() == cookie)
                found = &session;
        });
    return found;
}

bool CZnUserFileSearchSesionGroup::AllFinished() const {
    // A group without sessions counts as finished, although its average progress is 0.
    bool all = true;
    ForEachSession(*this, [&](CZnUserFileSearchSession& session) {
        all = all && session.state == CZnUserFileSearchSession::kFinished;
    });
    return all;
}

int32_t CZnUserFileSearchSesionGroup::AverageProgress() const {
    int64_t sum = 0;
    int64_t count = 0;
    ForEachSession(*this, [&](CZnUserFileSearchSession& session) {
        sum += session.progress;
        ++count;
    });
    // The division drops the fraction: 50, 50 and 52 give 152 / 3 = 50.
    return count == 0 ? 0 : int32_t(std::clamp<int64_t>(sum / count, 0, 100));
}
