#pragma once
// A queue of at most a fixed number of elements in storage allocated once
// (SetCapacity), so that moving buffers between queues never allocates.
// Not thread-safe: its owner's lock guards it.
#include <cstddef>
#include <vector>

namespace zarn::media {

template <typename T>
class FixedRing {
public:
    // Empties the ring and sizes it for `capacity` elements (allocates).
    void SetCapacity(size_t capacity) {
        m_items.assign(capacity, T{});
        m_head = m_size = 0;
    }
    size_t Capacity() const { return m_items.size(); }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // False when full.
    bool PushBack(const T& item) {
        if (m_size == m_items.size()) return false;
        m_items[(m_head + m_size++) % m_items.size()] = item;
        return true;
    }
    T& Front() { return m_items[m_head]; }
    T& operator[](size_t i) { return m_items[(m_head + i) % m_items.size()]; }
    T PopFront() {
        T item = m_items[m_head];
        m_head = (m_head + 1) % m_items.size();
        --m_size;
        return item;
    }
    void Clear() { m_head = m_size = 0; }

private:
    std::vector<T> m_items;
    size_t m_head = 0;
    size_t m_size = 0;
};

}  // namespace zarn::media
