#pragma once
// The visible mode: pick or type a probe server and a local port, send one
// request and read the outcome in the log. Nothing is written to the settings.
#include <QDialog>

#include "ProbeClient.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CStunprobeDlg : public QDialog {
public:
    // `portText`: the text "/port:" gave, or empty for the default port.
    CStunprobeDlg(const std::string& firstServer, const std::string& portText,
                  stunprobe::ProbeSetup setup = {}, QWidget* parent = nullptr);

    void OnSendRequest();
    void OnClear();
    void AddLogLine(const QString& text);
    QString LogText() const;
    QComboBox* Server() const { return m_server; }
    QLineEdit* Port() const { return m_port; }

private:
    QComboBox* m_server;
    QLineEdit* m_port;
    QPlainTextEdit* m_log;
    stunprobe::ProbeSetup m_setup;
};
