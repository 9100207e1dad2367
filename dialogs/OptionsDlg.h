#pragma once
// The "Options" sheet: Network, Directory, Presence and Advanced pages over
// one COptionsModel. OK checks the values (a bad MAC keeps the sheet open)
// and the caller takes Result(); Cancel changes nothing. The NAT probe runs
// on a thread of its own so the window stays live while it waits.
#include <QDialog>
#include <functional>
#include <thread>

#include "OptionsModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    // Runs the probe for a local port; called on a worker thread. Empty: the
    // NAT box still switches the mode but no probe runs.
    using Probe = std::function<COptionsModel::ProbeAnswer(int localPort)>;

    COptionsDlg(COptionsModel model, Probe probe, int localPort, QWidget* parent = nullptr);
    ~COptionsDlg() override;

    const CConfigurationForm& Result() const { return m_model.Form(); }
    bool ProbeRunning() const { return m_probing; }

    void accept() override;

    QTabWidget* Tabs() const { return m_tabs; }
    QComboBox* TftpSource() const { return m_tftpSource; }
    QLineEdit* TftpServer() const { return m_tftp1; }
    QLineEdit* TftpServer2() const { return m_tftp2; }
    QCheckBox* NatBox() const { return m_nat; }
    QLineEdit* PublicAddress() const { return m_public; }
    QComboBox* MacList() const { return m_mac; }
    QComboBox* DeviceType() const { return m_deviceType; }
    QLineEdit* LdapServer() const { return m_ldapServer; }
    QLineEdit* LdapPassword() const { return m_ldapPassword; }
    QComboBox* KeepAlive() const { return m_keepAlive; }
    QCheckBox* WifiAware() const { return m_wifiAware; }
    QComboBox* UnregisterThreshold() const { return m_unregister; }
    QCheckBox* Trace() const { return m_trace; }
    // The message OK showed last (empty when none).
    const QString& LastRefusal() const { return m_refusal; }

signals:
    void probeFinished();

private:
    QWidget* NetworkPage();
    QWidget* DirectoryPage();
    QWidget* PresencePage();
    QWidget* AdvancedPage();
    void RefreshEnabling();
    void OnNatClicked(bool checked);

    COptionsModel m_model;
    Probe m_probe;
    int m_localPort = 0;
    std::thread m_probeThread;
    bool m_probing = false;
    QString m_refusal;

    QTabWidget* m_tabs = nullptr;
    QComboBox* m_tftpSource = nullptr;
    QLabel* m_tftp1Label = nullptr;
    QLabel* m_tftp2Label = nullptr;
    QLineEdit* m_tftp1 = nullptr;
    QLineEdit* m_tftp2 = nullptr;
    QCheckBox* m_nat = nullptr;
    QLineEdit* m_public = nullptr;
    QComboBox* m_mac = nullptr;
    QComboBox* m_deviceType = nullptr;
    QLineEdit* m_ldapServer = nullptr;
    QLineEdit* m_ldapPassword = nullptr;
    QComboBox* m_keepAlive = nullptr;
    QCheckBox* m_wifiAware = nullptr;
    QLabel* m_unregisterLabel = nullptr;
    QComboBox* m_unregister = nullptr;
    QCheckBox* m_trace = nullptr;
};
