// The signals the Linux tray reads from its loop instead of letting them
// act: the session's end (SIGTERM, SIGHUP), Ctrl-C (SIGINT), and SIGCHLD to
// reap the programs its actions start.
#pragma once

#include <signal.h>

namespace kestrum::desktop {

// The set of those signals. Started programs get them back unblocked, with
// default actions.
sigset_t tray_signals();

// Blocks them in the calling thread and in every thread it starts from now
// on: call first thing at process entry, before any thread exists, so none
// reaches a worker thread's default action.
void block_tray_signals();

}  // namespace kestrum::desktop
