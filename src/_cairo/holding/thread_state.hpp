// Detaching and attaching the thread state around cairo calls and callbacks.
#pragma once

#include "core/python.hpp"

// Detaches the thread state for the lifetime of the object, around one long
// cairo call that touches no Python object.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;
    ~Unlocked() { PyEval_RestoreThread(state_); }

private:
    PyThreadState *state_;
};

// Runs fn with the thread state detached and returns its result.
template <typename F>
inline auto without_thread_state(F &&fn)
{
    Unlocked unlocked;
    return fn();
}

// The same where only some calls of a family detach.
template <typename F>
inline auto without_thread_state_if(bool release, F &&fn)
{
    if (release)
        return without_thread_state(fn);
    return fn();
}

// How many callbacks from cairo this thread is running, one inside another.
inline thread_local int callbacks_running __attribute__((tls_model("initial-exec"))) = 0;

// True inside a callback from cairo: cairo may keep its own locks around
// it, so it must not wait for what another thread keeps.
inline bool in_callback()
{
    return callbacks_running > 0;
}

// Attaches a thread state for the whole run of a callback from cairo. An
// exception already pending on this thread (cairo may write while a surface
// is released during unwinding) is set aside, so the callback's Python calls
// neither see it nor lose it; the callback's own exceptions never leave.
class CallbackScope {
public:
    CallbackScope() : state_(PyGILState_Ensure()), pending_(PyErr_GetRaisedException())
    {
        callbacks_running++;
    }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
    ~CallbackScope()
    {
        callbacks_running--;
        PyErr_Clear();
        if (pending_)
            PyErr_SetRaisedException(pending_);
        PyGILState_Release(state_);
    }

private:
    PyGILState_STATE state_;
    PyObject *pending_;
};
