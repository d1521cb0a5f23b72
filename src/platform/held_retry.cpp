// SPDX-License-Identifier: MIT
#include "platform/held_retry_p.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace kvt::platform {

namespace {
constexpr int FirstPauseMs = 20;
constexpr int LongestPauseMs = 250;
} // namespace

Attempt retryWhileHeld(const std::function<Attempt()> &attempt, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
    thread_local std::minstd_rand jitter(
        unsigned(Clock::now().time_since_epoch().count()
                 ^ std::hash<std::thread::id>()(std::this_thread::get_id())));
    int pause = FirstPauseMs;
    for (;;) {
        const Attempt a = attempt();
        const Clock::time_point now = Clock::now();
        if (a != Attempt::Held || now >= end)
            return a;
        // Half the pause, plus up to the other half at random; never past the end, after
        // which one last try is made.
        const int ms = pause / 2 + int(jitter() % unsigned(pause / 2 + 1));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(ms), left));
        pause = std::min(pause * 2, LongestPauseMs);
    }
}

} // namespace kvt::platform
