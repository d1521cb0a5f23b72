// SPDX-License-Identifier: MIT
// What the atomic replace does alike on every system; the rest is in atomic_replace_linux.cpp
// and atomic_replace_win.cpp.
#include "platform/atomic_replace_p.h"

namespace kvt::platform {

AtomicReplace::~AtomicReplace()
{
    discard();
}

bool AtomicReplace::fail(Step step, int err)
{
    discard();
    m_step = step;
    m_err = err;
    return false;
}

} // namespace kvt::platform
