#include "RefCounted.h"

CRefCounted::~CRefCounted() = default;

int32_t CRefCounted::AddRef() { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t CRefCounted::Release() {
    // Decide on the value this decrement produced, never on a second read:
    // another thread may release concurrently.
    const int32_t count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}
