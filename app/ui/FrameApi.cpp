// The frame's part of the control API: it owns the request socket, the
// shared report block and the phone adapter; requests run on this thread.
#include <QCoreApplication>

#include "ApiServer.h"
#include "MainFrame.h"
#include "SharedMemoryApi.h"
#include "StationApiPhone.h"
#include "ZarnApp.h"
#include "ZarnView.h"
#include "zarn/zarn_api.h"

namespace zarn::app {

void CMainFrame::StartControlApi() {
    if (m_api) return;
    CZARNView* view = m_view;
    m_apiPhone = std::make_unique<CStationApiPhone>(
        view->Handle(),
        // Requests run on this thread; the supervision lets go of the station only
        // in the view's close, after StopControlApi.
        [view] { return view->Station().get(); }, [this](bool allow) { SetAllowPopup(allow); });
    m_api = std::make_unique<CSharedMemoryApi>(*m_apiPhone);
    CSharedMemoryApi* api = m_api.get();
    m_apiServer = std::make_unique<CApiServer>(
        api->Names().socketPath, [api](const std::string& r) { return api->ExecuteRequest(r); },
        [this](std::function<void()> job) {
            QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
        });
    if (!m_apiServer->Start()) theApp.Trace("Control API: the request socket is not available");
    m_view->SetStationEvents(api);
}

void CMainFrame::ReportStarted() {
    if (m_api) m_api->RaiseEvent(ZARN_EVENT_STARTED);
}

void CMainFrame::StopControlApi() {
    if (!m_api || !m_apiServer) return;  // once: the close handler or the destructor
    m_api->RaiseEvent(ZARN_EVENT_EXITING);
    m_apiServer.reset();  // no request runs after this
}

}  // namespace zarn::app
