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
    switch (message.Id()) {
        // Registration exchange, keepalive and reset.
        case 0x81:
            OnRegisterAck(message);
            break;
        case 0x92:
            OnLineStat(message);
            break;
        case 0x93:
            OnConfigStat(message);
            break;
        case 0x97:
            OnButtonTemplate(message);
            break;
        case 0x98:
            OnVersion(message);
            break;
        case 0x9B:
            OnCapabilitiesReq(message);
            break;
        case 0x9D:
            OnRegisterReject(message);
            break;
        case 0x9F:
            OnReset(message);
            break;
        case 0x100:
            OnKeepAliveAck(message);
            break;
        case 0x108:
            OnSoftKeyTemplateRes(message);
            break;
        case 0x109:
            OnSoftKeySetRes(message);
            break;
        case 0x118:
            OnUnregisterAck(message);
            break;
        // Call states and the CallManager's date.
        case 0x94:
            OnDefineTimeDate(message);
            break;
        case 0x111:
            OnCallStateMessage(message);
            break;
        default:
            break;
    }
}
