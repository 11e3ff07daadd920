#pragma once
// The signals that end a command serving until stopped (mount, serve): one
// thread takes them and stops the work; the others never see them.

#include <signal.h>

#include <functional>

namespace vandrel::tools {

// Blocks SIGINT and SIGTERM (and SIGHUP with `hangup`) in this thread and so
// in every thread it starts from now on; call it before the work starts any.
sigset_t block_ending_signals(bool hangup);

// Runs `run` while a thread of its own waits for one of the blocked signals
// and calls `stop`. When `run` returns first, that thread is ended by a
// signal of its own.
void run_until_signal(const sigset_t& signals, const std::function<void()>& run,
                      const std::function<void()>& stop);

}  // namespace vandrel::tools
