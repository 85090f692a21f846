#pragma once
// The process's own identity and its end: what the start-up needs to become root and to stop.
#include <functional>
#include <sys/types.h>

namespace dev {

struct ProcessIdentity {
    uid_t userId;
    gid_t groupId;
};

// The real user and group the process was started as.
ProcessIdentity realIdentity();

// Sets the group, then the user, to 0. False when either call fails (the process was not started as
// root); the group may then already be 0 while the user is not.
bool becomeRoot();

// Sets the group, then the user, to `identity` (a root process dropping back). False on failure.
bool becomeIdentity(ProcessIdentity identity);

// Ends the process with `status` at once (-1 ends it with 255): standard streams are flushed, but no
// static destructor runs, since other threads may still be at work. Save what must be saved first.
// A test may install a handler instead; exitProcess() then calls it and returns.
void exitProcess(int status);

// Installs (or, with an empty function, removes) the handler that replaces the real exit.
void setExitHandler(std::function<void(int status)> handler);

// From now on SIGTERM and SIGINT call `onSignal` on a thread of its own (never inside the signal handler), once per
// signal. Without a pipe for the handler the signals keep their default: they end the process at once.
void handleTerminationSignals(std::function<void()> onSignal);

} // namespace dev
