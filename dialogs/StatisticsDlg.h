#pragma once
// The Statistics dialog: the device's address, network, MAC, CallManager and
// type, and the call's media counters refreshed every second. Its NAT test
// runs the probe on a worker thread for a free local port and shows the
// result, or the failure, when the probe ends.
#include <QDialog>
#include <QString>

#include "StatisticsModel.h"

class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class CStatisticsDlg : public QDialog {
    Q_OBJECT
public:
    // An empty `probe` leaves the NAT test disabled.
    CStatisticsDlg(CStatisticsModel model, CStatisticsModel::ProbeRunner probe,
                   QWidget* parent = nullptr);

    void Refresh();
    // Starts the NAT test; false when one is running or there is no probe.
    bool StartProbe();

    QLineEdit* IpField() const { return m_ip; }
    QLineEdit* NetworkField() const { return m_network; }
    QLineEdit* MacField() const { return m_mac; }
    QLineEdit* CallManagerField() const { return m_callManager; }
    QLineEdit* PhoneTypeField() const { return m_phoneType; }
    QPlainTextEdit* CallStats() const { return m_stats; }
    QPushButton* ProbeButton() const { return m_probe; }
    QPushButton* MulticastButton() const { return m_multicast; }
    QMessageBox* ProbeBox() const { return m_probeBox; }

signals:
    void probeFinished(const QString& text);

private:
    void ShowProbeResult(bool answered, const NatProbeResult& result);

    CStatisticsModel m_model;
    CStatisticsModel::ProbeRunner m_runner;
    CStatisticsFields m_fields;
    bool m_probing = false;
    QLineEdit* m_ip = nullptr;
    QLineEdit* m_network = nullptr;
    QLineEdit* m_mac = nullptr;
    QLineEdit* m_callManager = nullptr;
    QLineEdit* m_phoneType = nullptr;
    QPlainTextEdit* m_stats = nullptr;
    QPushButton* m_probe = nullptr;
    QPushButton* m_multicast = nullptr;
    QMessageBox* m_probeBox = nullptr;
    QTimer* m_timer = nullptr;
};
