#pragma once
// Releases a reference-counted media object at the end of a test's scope. A test
// that releases it earlier sets p to null.
namespace zarn::testaudio {

template <typename T>
struct Ref {
    T* p;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() { return p; }
};

}  // namespace zarn::testaudio
