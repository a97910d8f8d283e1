// corvel_test: scope objects
// ScopeExit runs its one action when its scope is left, normally or by a failure on its way
// out. Start-up's release stages and the test window's GUI scopes are such objects, so the
// error path and the normal path run the same releases, innermost first.
#pragma once

template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(action) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};
