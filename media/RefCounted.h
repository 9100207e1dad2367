#pragma once
// Base of objects that more than one thread may hold. The count starts at 1;
// the Release that takes it to 0 deletes the object.
#include <atomic>
#include <cstdint>

class CRefCounted {
public:
    CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

    // Both return the count after the change; safe from any thread.
    int32_t AddRef();
    int32_t Release();

protected:
    virtual ~CRefCounted();

private:
    std::atomic<int32_t> m_nRefCount{1};
};
