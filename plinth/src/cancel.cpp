/*
 * Tracks cancellation requests. Each TCancel registers itself in a process-wide set so that
 * CancelAll can reach it, and runs its wake callbacks once when cancelled. A TCancelScope makes a
 * cancel the current one of its thread for CancelRequested.
 */
#include "plinth/cancel.h"

#include <set>

namespace plinth {
namespace {

thread_local TCancel* t_current = nullptr;

// Every cancel alive, for CancelAll.
struct TRegistry {
  std::mutex lock;
  std::set<TCancel*> alive;
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;  // outlives every static cancel
  return *registry;
}

}  // namespace

TCancel::TCancel() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  r.alive.insert(this);
}

TCancel::~TCancel() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  r.alive.erase(this);
}

void TCancel::Cancel() {
  std::lock_guard guard(lock_);
  if (cancelled_) return;
  cancelled_ = true;
  // Wakes run once, under the cancel's own lock, since a second Cancel returns early.
  for (auto& [id, wake] : wakes_) wake();
}

bool TCancel::Cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

std::uint64_t TCancel::OnCancel(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = next_++;
  // A wake added after cancellation runs at once and is still stored under its id.
  if (cancelled_) wake();
  wakes_.emplace(id, std::move(wake));
  return id;
}

void TCancel::Remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  wakes_.erase(id);
}

TCancel* CurrentCancel() { return t_current; }

bool CancelRequested() { return t_current && t_current->Cancelled(); }

// Scopes nest: each restores the cancel that was current before it.
TCancelScope::TCancelScope(TCancel* cancel) : previous_(t_current) { t_current = cancel; }
TCancelScope::~TCancelScope() { t_current = previous_; }

void CancelAll() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  for (TCancel* c : r.alive) c->Cancel();
}

}  // namespace plinth
