/*
 * Builds the statistics window and keeps it current. The constructor takes one snapshot from the
 * model and starts a timer; each tick lets the model update m_fields, which Refresh then copies
 * into the widgets. The NAT test runs beside this: StartProbe hands the blocking probe to a worker
 * thread, and the outcome is posted back to the application's thread, where ShowProbeResult ends
 * the test. Widgets are touched on that thread only.
 */
#include "StatisticsDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

// ClickFocus lets the user click into a value to select and copy it, while Tab passes over it.
QLineEdit* Field() {
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFocusPolicy(Qt::ClickFocus);
    return field;
}

}  // namespace

// The model keeps a reference to its source, so the source must outlive this dialog: the timer
// goes on asking it every second.
CStatisticsDlg::CStatisticsDlg(CStatisticsModel model, CStatisticsModel::ProbeRunner probe,
                               QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_runner(std::move(probe)) {
    setWindowTitle(Text("idDlgStatisticsTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgStatisticsTitle"));

    auto* device = new QLabel(Text("idDlgStatisticsDevice"));
    MakeHeaderFont(device);
    layout->addWidget(device);
    auto* form = new QFormLayout;
    m_ip = Field();
    m_network = Field();
    m_mac = Field();
    m_callManager = Field();
    m_phoneType = Field();
    form->addRow(Text("idDlgStatisticsIPAddress"), m_ip);
    form->addRow("Network", m_network);
    form->addRow(Text("idDlgStatisticsMACAddress"), m_mac);
    form->addRow(Text("idDlgStatisticsCallManager"), m_callManager);
    form->addRow(Text("idDlgStatisticsPhoneType"), m_phoneType);
    layout->addLayout(form);

    auto* audio = new QLabel(Text("idDlgStatisticsAudio"));
    MakeHeaderFont(audio);
    layout->addWidget(audio);
    m_stats = new QPlainTextEdit;
    m_stats->setReadOnly(true);
    // CallText puts two figures on some lines with a tab between them. Measuring a seven-digit
    // sample makes the second column line up below that width.
    m_stats->setTabStopDistance(m_stats->fontMetrics().horizontalAdvance("Packets RX: 0000000  "));
    // CallText gives seven lines for a connected call; the eighth line's height leaves room for
    // margins and frame.
    m_stats->setMinimumHeight(m_stats->fontMetrics().lineSpacing() * 8);
    layout->addWidget(m_stats, 1);

    m_probe = new QPushButton("Stunprobe Test");
    m_multicast = new QPushButton("Multicast Test");
    m_multicast->setEnabled(false);  // there is no multicast test
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_probe, QDialogButtonBox::ActionRole);
    buttons->addButton(m_multicast, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(Text("idButtonClose"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_probe, &QPushButton::clicked, this, &CStatisticsDlg::StartProbe);
    if (!m_runner) m_probe->setToolTip("The NAT probe is not available");
    m_probe->setEnabled(static_cast<bool>(m_runner));

    // MAC, CallManager and phone type are set here once; the timer only renews what Refresh shows.
    m_fields = m_model.Start();
    m_mac->setText(Q(m_fields.mac));
    m_callManager->setText(Q(m_fields.callManager));
    m_phoneType->setText(Q(m_fields.phoneType));
    Refresh();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_model.Refresh(m_fields);
        Refresh();
    });
    m_timer->start(1000);
    resize(380, sizeHint().height());
}

void CStatisticsDlg::Refresh() {
    m_ip->setText(Q(m_fields.ipAddress));
    m_network->setText(Q(m_fields.network));
    // Replacing the text drops the user's selection and scroll position, so unchanged text is left
    // alone.
    if (m_stats->toPlainText() != Q(m_fields.callStats))
        m_stats->setPlainText(Q(m_fields.callStats));
}

// The button is disabled during a test, but this method is public, so m_probing must also refuse a
// second start.
bool CStatisticsDlg::StartProbe() {
    if (m_probing || !m_runner) return false;
    m_probing = true;
    m_probe->setEnabled(false);
    // The dialog may be destroyed while the probe blocks; the pointer then turns null and the
    // result is dropped.
    QPointer<CStatisticsDlg> self(this);
    // The worker gets its own copy of the runner, so it needs nothing from the dialog.
    auto runner = m_runner;
    QThread* worker = QThread::create([self, runner] {
        NatProbeResult result;
        // Port 0 means no port could be had: the runner is skipped and the test counts as
        // unanswered.
        int port = CStatisticsModel::FreeUdpPort();
        bool answered = port != 0 && runner(port, result);
        QMetaObject::invokeMethod(qApp, [self, answered, result] {
            if (self) self->ShowProbeResult(answered, result);
        });
    });
    // Nobody waits for the thread; it deletes itself once finished.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}

void CStatisticsDlg::ShowProbeResult(bool answered, const NatProbeResult& result) {
    m_probing = false;
    m_probe->setEnabled(true);
    QString text = Q(CStatisticsModel::ProbeText(answered, result));
    // At most one result box exists; the previous one stays a child of the dialog until it is
    // replaced here.
    delete m_probeBox;
    m_probeBox = new QMessageBox(answered ? QMessageBox::Information : QMessageBox::Warning,
                                 "Stunprobe", text, QMessageBox::Ok, this);
    // open() returns at once, so probeFinished is emitted while the box is still showing.
    m_probeBox->open();
    emit probeFinished(text);
}
