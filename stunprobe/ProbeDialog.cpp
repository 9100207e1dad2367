/*
 * Builds the probe dialog and runs one probe per press of the send button. OnSendRequest checks
 * the port, hands server and port to ProbeServer with the stored setup and turns the outcome into
 * log lines. The probe runs on the calling thread and the method returns only when the outcome is
 * known, so its lines stay together in the log.
 */
#include "ProbeDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ProbeServers.h"

CStunprobeDlg::CStunprobeDlg(const std::string& firstServer, const std::string& portText,
                             stunprobe::ProbeSetup setup, QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)) {
    setWindowTitle("Stunprobe");
    m_server = new QComboBox(this);
    // Has to come first: lineEdit() is null while the box is not editable.
    m_server->setEditable(true);
    m_server->insertItem(0, kDefaultProbeHost1);
    m_server->insertItem(1, kDefaultProbeHost2);
    // Set after the items, because the first item inserted into an empty box becomes current and
    // fills the edit field.
    m_server->setEditText(QString::fromStdString(firstServer));
    m_server->lineEdit()->setMaxLength(static_cast<int>(stunprobe::kMaxDialogServerChars));
    m_port = new QLineEdit(this);
    m_port->setValidator(new QIntValidator(0, 99999, m_port));
    // setText does not apply the validator, so a command line text such as "12ab" is shown as
    // given and refused only by OnSendRequest.
    m_port->setText(portText.empty() ? QString::number(stunprobe::kDefaultLocalPort)
                                     : QString::fromStdString(portText));
    auto* send = new QPushButton("Send Request", this);
    auto* clear = new QPushButton("Clear", this);
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* form = new QFormLayout;
    form->addRow("QStun Server", m_server);
    form->addRow("Local Port", m_port);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(send);
    buttons->addStretch();
    buttons->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_log);
    connect(send, &QPushButton::clicked, this, [this] { OnSendRequest(); });
    connect(clear, &QPushButton::clicked, this, [this] { OnClear(); });
}

void CStunprobeDlg::AddLogLine(const QString& text) {
    m_log->appendPlainText(text);
    // Scrolls explicitly so that the newest line shows even when the reader had scrolled up.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

QString CStunprobeDlg::LogText() const { return m_log->toPlainText(); }

void CStunprobeDlg::OnClear() { m_log->clear(); }

void CStunprobeDlg::OnSendRequest() {
    bool number = false;
    int port = m_port->text().toInt(&number);
    // The validator lets 80 or 70000 through and toInt fails on an empty text, so the port is
    // settled here.
    if (!number || port < 1024 || port > 65535) {
        AddLogLine("Port must be in 1024-65535 range");
        return;
    }
    std::string server = m_server->currentText().trimmed().toStdString();
    AddLogLine("Sending request...");
    stunprobe::ProbeOutcome outcome =
        stunprobe::ProbeServer(server, stunprobe::kDefaultServerPort, port, m_setup);
    // Logged before success is looked at, since a failure after the address was chosen still
    // carries it; the value is empty when none was found.
    AddLogLine(QString("Local IP address: %1").arg(QString::fromStdString(outcome.localAddress)));
    if (!outcome.ok) {
        AddLogLine("Failed to traverse NAT:");
        AddLogLine(QString::fromStdString(outcome.error));
    } else if (outcome.behindNat) {
        AddLogLine(QString("NATed, %1:%2")
                       .arg(QString::fromStdString(outcome.publicAddress))
                       .arg(outcome.publicPort));
    } else {
        AddLogLine("Not NATed");
    }
    AddLogLine("");
}
