/*
 * Blocks the ending signals so that only one waiting thread takes them, through sigwait, and then
 * calls stop. When the work returns first, run_until_signal sends that thread a SIGTERM of its own
 * so that join can return.
 */
#include "support/ending_signals.hpp"

#include <pthread.h>

#include <thread>

namespace vandrel::tools {

sigset_t block_ending_signals(bool hangup) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (hangup) sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void run_until_signal(const sigset_t& signals, const std::function<void()>& run,
                      const std::function<void()>& stop) {
  std::thread taker([&stop, signals] {
    int number = 0;
    sigwait(&signals, &number);
    stop();
  });
  run();
  // With a set from block_ending_signals, which always holds SIGTERM, sigwait takes this signal.
  // The thread then calls stop once more after run has returned, so stop must tolerate that.
  pthread_kill(taker.native_handle(), SIGTERM);
  taker.join();
}

}  // namespace vandrel::tools
