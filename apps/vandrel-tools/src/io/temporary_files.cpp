#include "io/temporary_files.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <new>

namespace vandrel::tools {
namespace {

// The temporary files alive now, for the signal handler to remove. A slot is
// claimed, filled, then published; the handler reads published slots only.
// The slots come in blocks chained from a static first one; a new block is
// added when every slot is taken and never freed, so the handler may walk the
// chain at any moment. Everything it touches is lock-free and async-signal-safe.
constexpr std::size_t kBlockSlots = 64;
struct SlotBlock;
}  // namespace

struct TemporarySlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};

namespace {

struct SlotBlock {
  TemporarySlot slots[kBlockSlots];
  std::atomic<SlotBlock*> next{nullptr};
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<SlotBlock*>::is_always_lock_free);
SlotBlock g_first_block;

extern "C" void remove_temporaries_and_die(int signal) {
  for (SlotBlock* block = &g_first_block; block; block = block->next.load()) {
    for (TemporarySlot& slot : block->slots) {
      if (slot.live.load()) ::unlink(slot.path);
    }
  }
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

}  // namespace

void install_cleanup_handlers() {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old{};
      if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action{};
      action.sa_handler = remove_temporaries_and_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

TemporarySlot* register_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return nullptr;  // the open has refused it already
  for (SlotBlock* block = &g_first_block;;) {
    for (TemporarySlot& slot : block->slots) {
      bool expected = false;
      if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.live.store(true);
      return &slot;
    }
    SlotBlock* next = block->next.load();
    if (!next) {
      auto* fresh = new (std::nothrow) SlotBlock;
      if (!fresh) return nullptr;
      if (block->next.compare_exchange_strong(next, fresh)) {
        next = fresh;
      } else {
        delete fresh;  // another thread added one first: `next` holds it
      }
    }
    block = next;
  }
}

void unregister_temporary(TemporarySlot* slot) {
  if (!slot) return;
  slot->live.store(false);
  slot->claimed.store(false);
}

void prepare_output_signals() {
  static const bool done = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)done;
}

}  // namespace vandrel::tools
