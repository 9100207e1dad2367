// CSkinny::OnMessage: every complete received message, on the receive thread,
// handed to the handler of its id. Ids without a handler are ignored without
// a trace line.
#include <iterator>

#include "Skinny.h"
#include "ZarnApp.h"

namespace {

using Handler = void (CSkinny::*)(const skinny::Message&);

struct Route {
    uint32_t id;
    // The bytes (id included) up to the end of the last number the handler
    // reads; a shorter message is dropped with a trace line. Text fields
    // may end early: they end at the message end.
    size_t minLength;
    Handler handler;    // null: the trace line is all
    const char* arrow;  // the "<-- " line written before the handler, or null
};

}  // namespace

void CSkinny::OnMessage(const skinny::Message& message) {
    std::function<void(const skinny::Message&)> observer;
    {
        std::lock_guard lock(m_lock);
        observer = m_messageObserver;
    }
    if (observer) observer(message);

    static const Route kRoutes[] = {
        // Registration exchange, keepalive and reset.
        {0x81, 8, &CSkinny::OnRegisterAck, nullptr},
        {0x92, 8, &CSkinny::OnLineStat, nullptr},
        {0x93, 116, &CSkinny::OnConfigStat, nullptr},
        {0x97, 16, &CSkinny::OnButtonTemplate, nullptr},
        {0x98, 4, &CSkinny::OnVersion, nullptr},
        {0x9B, 4, &CSkinny::OnCapabilitiesReq, nullptr},
        {0x9D, 4, &CSkinny::OnRegisterReject, nullptr},
        {0x9F, 4, &CSkinny::OnReset, nullptr},
        {0x100, 4, &CSkinny::OnKeepAliveAck, nullptr},
        {0x108, 4, &CSkinny::OnSoftKeyTemplateRes, nullptr},
        {0x109, 4, &CSkinny::OnSoftKeySetRes, nullptr},
        {0x118, 8, &CSkinny::OnUnregisterAck, nullptr},
        {0x94, 28, &CSkinny::OnDefineTimeDate, nullptr},
        // Call plane.
        {0x82, 8, &CSkinny::OnStartTone, nullptr},
        {0x83, 4, &CSkinny::OnStopTone, "<-- StationStopToneMessageID"},
        {0x85, 8, &CSkinny::OnSetRingerMessage, "<-- StationSetRingerMessageID"},
        {0x86, 16, &CSkinny::OnSetLamp, nullptr},
        {0x88, 4, nullptr, "<-- StationSetSpeakerModeMessageID"},
        {0x89, 4, nullptr, "<-- StationSetMicroModeMessageID"},
        {0x8A, 28, &CSkinny::OnStartMediaTransmission, nullptr},
        {0x8B, 4, &CSkinny::OnStopMediaTransmission, nullptr},
        {0x8F, 144, &CSkinny::OnCallInfo, nullptr},
        {0x90, 16, &CSkinny::OnForwardStat, nullptr},
        {0x91, 4, nullptr, "<-- SpeedDialStatus message"},
        {0x95, 4, nullptr, "<-- StationStartSessionTransmissionID"},
        {0x96, 4, nullptr, "<-- StationStopSessionTransmissionID"},
        {0x99, 4, &CSkinny::OnDisplayText, nullptr},
        {0x9E, 4, nullptr, "<-- StationServerResMessageID"},
        {0x101, 16, &CSkinny::OnStartMulticastMediaReception, nullptr},
        {0x103, 4, &CSkinny::OnStopMulticastMediaReception, nullptr},
        {0x105, 28, &CSkinny::OnOpenReceiveChannel, nullptr},
        {0x106, 4, &CSkinny::OnCloseReceiveChannel, nullptr},
        {0x107, 4, nullptr, "<-- StationConnectionStatisticsReqID"},
        {0x110, 4, nullptr, "<-- StationSelectSoftKeysMessageID"},
        {0x111, 16, &CSkinny::OnCallStateMessage, nullptr},
        {0x112, 8, &CSkinny::OnDisplayPromptStatus, nullptr},
        {0x113, 4, &CSkinny::OnClearPromptStatus, nullptr},
        {0x114, 8, &CSkinny::OnDisplayNotify, nullptr},
        {0x115, 4, &CSkinny::OnClearNotify, nullptr},
        {0x116, 8, &CSkinny::OnActivateCallPlane, "<-- StationActivateCallPlaneMessageID"},
        {0x117, 4, nullptr, "<-- StationDeactivateCallPlaneMessageID"},
        {0x119, 4, nullptr, "<-- StationBackSpaceReqMessageID"},
        {0x11D, 36, &CSkinny::OnDialedNumber, nullptr},
        {0x120, 12, &CSkinny::OnDisplayPriNotify, nullptr},
        {0x121, 8, &CSkinny::OnClearPriNotify, nullptr},
    };

    uint32_t id = message.Id();
    const Route* route = nullptr;
    for (const Route& r : kRoutes)
        if (r.id == id) route = &r;
    if (!route) return;
    if (message.Length() < route->minLength) {
        theApp.TraceF("CSkinny::OnMessage - message 0x%X of %zu bytes is too short (%zu); dropped",
                      id, message.Length(), route->minLength);
        return;
    }
    if (route->arrow) theApp.Trace(route->arrow);
    if (route->handler) (this->*route->handler)(message);
}
