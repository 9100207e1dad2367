// Stunprobe: finds whether this machine is behind NAT and under which public
// address and port one of its UDP ports is seen. "/hidden /port:<n>" probes
// the configured servers and writes the outcome to the settings key; without
// "/hidden" a small dialog probes one server at a time.
#include <QApplication>

#include "HiddenRun.h"
#include "ProbeDialog.h"
#include "ProbeServers.h"
#include "RegistryStore.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
    stunprobe::CommandLine cl = stunprobe::ParseCommandLine(line);
    auto store = zarn::platform::RegistryStore::Default();
    if (cl.hidden) {
        stunprobe::RunHiddenProbe(*store, cl.port);
        return 0;
    }
    QApplication app(argc, argv);
    std::string first = stunprobe::ReadProbeServers(*store).address1;
    while (!first.empty() && first.back() == ' ') first.pop_back();
    if (first.empty()) first = kDefaultProbeHost1;
    CStunprobeDlg dialog(first, cl.portGiven ? cl.portText : std::string());
    dialog.show();
    return app.exec();
}
