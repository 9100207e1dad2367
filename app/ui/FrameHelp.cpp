// The frame's help: the program's HTML help file opened by the desktop.
#include <QDesktopServices>
#include <QUrl>

#include "MainFrame.h"
#include "Paths.h"
#include "Process.h"
#include "ZarnApp.h"

namespace zarn::app {

void CMainFrame::OnHelp(const std::string& topic) {
    std::string file = zarn::platform::ResourceFile("Help/zarn.html");
    if (!zarn::platform::FileExists(file)) {
        theApp.TraceF("Help file not found: %s", file.c_str());
        return;
    }
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
    url.setFragment(QString::fromStdString(topic.empty() ? "Main_Contents" : topic));
    zarn::platform::ChildEndSignalUnblocked viewerMask;  // the viewer starts as from a shell
    bool opened = m_openUrl ? m_openUrl(url) : QDesktopServices::openUrl(url);
    if (!opened) theApp.TraceF("Help: no viewer for %s", url.toString().toUtf8().constData());
}

}  // namespace zarn::app
