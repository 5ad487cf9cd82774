#pragma once

#include "platform/error.h"

#include <QString>
#include <atomic>
#include <thread>

// Builds without NDEBUG (Debug builds, the thread sanitizer's build) check that an engine
// handle is used by one thread at a time; RIAPERTURA_THREAD_CHECKS=0 or 1 says so explicitly.
#ifndef RIAPERTURA_THREAD_CHECKS
#ifdef NDEBUG
#define RIAPERTURA_THREAD_CHECKS 0
#else
#define RIAPERTURA_THREAD_CHECKS 1
#endif
#endif

namespace rp::db::detail {

// The thread an engine handle belongs to: the first that uses it, until the handle is handed
// over (then the next that uses it). The handles are opened without the engine's own locks,
// so a second thread stepping a statement meanwhile would corrupt the handle's state.
class ThreadOwner {
public:
#if RIAPERTURA_THREAD_CHECKS
    // Error(err::WrongThread) when another thread holds the handle.
    void check() const {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id owner = owner_.load(std::memory_order_relaxed);
        if (owner == me)
            return;
        if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, me))
            return;
        throw Error(err::WrongThread,
                    QStringLiteral("Connessione all'archivio usata da un thread a cui non è stata passata"));
    }
    void handOver() noexcept {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }

private:
    mutable std::atomic<std::thread::id> owner_{};
#else
    void check() const {}
    void handOver() noexcept {}
#endif
};

} // namespace rp::db::detail
