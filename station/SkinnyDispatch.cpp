// CSkinny::OnMessage: every complete received message, on the receive thread.
#include "Skinny.h"
#include "ZarnApp.h"

void CSkinny::OnMessage(const skinny::Message& message) {
    std::function<void(const skinny::Message&)> observer;
    {
        std::lock_guard lock(m_lock);
        observer = m_messageObserver;
    }
    if (observer) observer(message);
    // Handlers by message id come here; ids without one are ignored.
}
