/*
 * Edits the settings held in a COptionsModel over four tabs. Each page fills its widgets from the
 * model's form and then connects them, so that user edits go straight into the model;
 * RefreshEnabling copies dependent states back. The NAT box can start a probe on a worker thread,
 * which returns its answer to the GUI thread through a queued call. On OK, accept lets the model
 * validate first and keeps the dialog open on a refusal.
 */
#include "OptionsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

// A page: header, separator and a form of labelled rows.
QFormLayout* NewPage(QWidget* page, const char* headerKey) {
    auto* layout = new QVBoxLayout(page);
    AddDialogHeader(layout, Text(headerKey));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);
    layout->addStretch(1);
    return form;
}

void FillItems(QComboBox* box, std::initializer_list<const char*> keys) {
    for (const char* key : keys) box->addItem(Text(key));
}

}  // namespace

COptionsDlg::COptionsDlg(COptionsModel model, Probe probe, int localPort, QWidget* parent)
    : QDialog(parent),
      m_model(std::move(model)),
      m_probe(std::move(probe)),
      m_localPort(localPort) {
    setWindowTitle("Options");
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget;
    m_tabs->addTab(NetworkPage(), Text("idDlgSettingsNetworkTab"));
    m_tabs->addTab(DirectoryPage(), Text("idDlgSettingsDirectoryTab"));
    m_tabs->addTab(PresencePage(), Text("idDlgSettingsPresenceTab"));
    m_tabs->addTab(AdvancedPage(), Text("idDlgSettingsAdvancedTab"));
    layout->addWidget(m_tabs);
    AddOkCancel(this, layout);
    // Must follow all four pages, as it touches widgets from both the Network and the Advanced
    // page.
    RefreshEnabling();
    m_tftpSource->setFocus();
    resize(420, sizeHint().height());
}

// Waits for a probe still running, since destroying a joinable std::thread terminates the program.
// An answer still queued after that is discarded by Qt together with the dialog.
COptionsDlg::~COptionsDlg() {
    if (m_probeThread.joinable()) m_probeThread.join();
}

QWidget* COptionsDlg::NetworkPage() {
    auto* page = new QWidget;
    QFormLayout* form = NewPage(page, "idDlgSettingsNetworkTitle");
    // A reference to the model's form, used here only for the initial values; changes go through
    // Edit() or the model's Choose methods.
    const CConfigurationForm& f = m_model.Form();

    m_tftpSource = new QComboBox;
    FillItems(m_tftpSource,
              {"idDlgSettingsNetworkTFTPUseDHCP", "idDlgSettingsNetworkTFTPConfigureManually"});
    m_tftpSource->setCurrentIndex(m_model.TftpSourceIndex());
    form->addRow(Text("idDlgSettingsNetworkTFTP"), m_tftpSource);
    m_tftp1 = new QLineEdit(Q(f.m_sTftpServer));
    m_tftp2 = new QLineEdit(Q(f.m_sTftpServer2));
    m_tftp1Label = new QLabel(Text("idDlgSettingsNetworkTFTPServer"));
    m_tftp2Label = new QLabel(Text("idDlgSettingsNetworkTFTPServer2"));
    form->addRow(m_tftp1Label, m_tftp1);
    form->addRow(m_tftp2Label, m_tftp2);

    m_nat = new QCheckBox(Text("idDlgSettingsNetworkUseIPAddress"));
    m_nat->setChecked(f.m_bVpn != 0);
    form->addRow(m_nat);
    m_public = new QLineEdit(Q(m_model.PublicAddressText()));
    // Display only: RefreshEnabling sets the text from the model.
    m_public->setEnabled(false);
    form->addRow(QString(), m_public);

    m_mac = new QComboBox;
    m_mac->setEditable(true);
    // Typed addresses are not added to the list when Enter is pressed.
    m_mac->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& mac : m_model.Macs()) m_mac->addItem(Q(mac));
    // Adding items puts the first one into the edit field, so the form's own address is set
    // afterwards. The signals are connected further down, so this filling does not write to the
    // model.
    m_mac->setEditText(Q(f.m_szMac));
    form->addRow(Text("idDlgSettingsNetworkMACAddress"), m_mac);

    m_deviceType = new QComboBox;
    for (const char* type : COptionsModel::kDeviceTypes) m_deviceType->addItem(type);
    m_deviceType->setCurrentIndex(m_model.DeviceTypeIndex());
    form->addRow("Device Type", m_deviceType);

    connect(m_tftpSource, &QComboBox::activated, this, [this](int index) {
        m_model.ChooseTftpSource(index);
        RefreshEnabling();
    });
    // textEdited reports only the user's changes. Blanks around a server name are trimmed before
    // it is stored.
    connect(m_tftp1, &QLineEdit::textEdited, this,
            [this](const QString& t) { m_model.Edit().m_sTftpServer = t.trimmed().toStdString(); });
    connect(m_tftp2, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_model.Edit().m_sTftpServer2 = t.trimmed().toStdString();
    });
    // Covers typing as well as picking an address from the list, since both change the edit text.
    connect(m_mac, &QComboBox::editTextChanged, this,
            [this](const QString& t) { m_model.Edit().m_szMac = t.toStdString(); });
    connect(m_deviceType, &QComboBox::activated, this,
            [this](int index) { m_model.ChooseDeviceType(index); });
    // clicked, unlike toggled, is not emitted by setChecked, so showing a stored setting does not
    // start a probe.
    connect(m_nat, &QCheckBox::clicked, this, &COptionsDlg::OnNatClicked);
    return page;
}

QWidget* COptionsDlg::DirectoryPage() {
    auto* page = new QWidget;
    QFormLayout* form = NewPage(page, "idDlgSettingsDirectoryTitle");
    const CConfigurationForm& f = m_model.Form();
    // The directory of these settings always carries this name.
    auto* name = new QLineEdit(kLdapNameCallManager);
    name->setReadOnly(true);
    form->addRow("Name:", name);
    // Ties a label key to a form member, and optionally to a dialog pointer that keeps the edit
    // field; keep is null where no later access is needed.
    struct Field {
        const char* key;
        std::string CConfigurationForm::*member;
        QLineEdit** keep;
    };
    const Field fields[] = {
        {"idDlgSettingsDirectoryAddressPort", &CConfigurationForm::m_sLdapIpAddress, &m_ldapServer},
        {"idDlgSettingsDirectoryBaseDN", &CConfigurationForm::m_sLdapBaseDN, nullptr},
        {"idDlgSettingsDirectoryUserDN", &CConfigurationForm::m_sLdapUserDN, nullptr},
        {"idDlgSettingsDirectoryPassword", &CConfigurationForm::m_sLdapPasswd, &m_ldapPassword},
        {"idDlgSettingsDirectoryFilter", &CConfigurationForm::m_sLdapFilter, nullptr},
    };
    for (const Field& field : fields) {
        auto* edit = new QLineEdit(Q(f.*field.member));
        if (field.keep) *field.keep = edit;
        form->addRow(Text(field.key), edit);
        // Copied because the handler outlives both the loop and the local table.
        auto member = field.member;
        connect(edit, &QLineEdit::textEdited, this,
                [this, member](const QString& t) { m_model.Edit().*member = t.toStdString(); });
    }
    // m_ldapPassword is set by the loop above, so this has to come after it.
    m_ldapPassword->setEchoMode(QLineEdit::Password);
    auto* lastFirst = new QCheckBox(Text("idDlgSettingsDirectoryShowLastNameFirst"));
    lastFirst->setChecked(f.m_bLNFirst != 0);
    form->addRow(lastFirst);
    connect(lastFirst, &QCheckBox::toggled, this,
            [this](bool on) { m_model.Edit().m_bLNFirst = on ? 1 : 0; });
    return page;
}

QWidget* COptionsDlg::PresencePage() {
    // Shown for completeness: nothing on this page is stored.
    auto* page = new QWidget;
    QFormLayout* form = NewPage(page, "idDlgSettingsPresenceTitle");
    form->addRow(Text("idDlgSettingsPresenceDisplayName"), new QLineEdit);
    auto* transport = new QComboBox;
    transport->addItems({"Broadcast", "Multicast"});
    form->addRow(Text("idDlgSettingsPresenceTransport"), transport);
    auto* multicast = new QLineEdit;
    form->addRow(Text("idDlgSettingsPresenceMulticastAddress"), multicast);
    // Captures the widget pointers by value, since the handler runs long after this function has
    // returned.
    auto show = [multicast, transport] {
        multicast->setEnabled(transport->currentText().compare("Multicast", Qt::CaseInsensitive) ==
                              0);
    };
    connect(transport, &QComboBox::currentIndexChanged, this, show);
    // Applies the rule to the initial choice: Broadcast is selected first, so the address starts
    // disabled.
    show();
    return page;
}

QWidget* COptionsDlg::AdvancedPage() {
    auto* page = new QWidget;
    QFormLayout* form = NewPage(page, "idDlgSettingsAdvancedTab");
    const CConfigurationForm& f = m_model.Form();
    m_keepAlive = new QComboBox;
    // Positions matter here: the model's KeepAliveIndex and ChooseKeepAlive work with the item
    // index, so items must not be reordered on their own. The same goes for the threshold list
    // below.
    FillItems(m_keepAlive,
              {"idDlgSettingsAdvancedKeepAliveCM", "idDlgSettingsAdvancedKeepAlive10",
               "idDlgSettingsAdvancedKeepAlive20", "idDlgSettingsAdvancedKeepAlive30"});
    m_keepAlive->setCurrentIndex(m_model.KeepAliveIndex());
    form->addRow(Text("idDlgSettingsAdvancedKeepAliveTitle"), m_keepAlive);

    m_wifiAware = new QCheckBox(Text("idDlgSettingsAdvancedWifiSignalAware"));
    m_wifiAware->setChecked(f.m_bWifiAware);
    form->addRow(m_wifiAware);
    m_unregister = new QComboBox;
    FillItems(m_unregister, {"idDlgSettingsAdvancedIgnore", "idDlgSettingsAdvancedWifiSignal1",
                             "idDlgSettingsAdvancedWifiSignal2", "idDlgSettingsAdvancedWifiSignal3",
                             "idDlgSettingsAdvancedWifiSignal4"});
    m_unregister->setCurrentIndex(m_model.UnregisterThresholdIndex());
    m_unregisterLabel = new QLabel(Text("idDlgSettingsAdvancedWifiSignalRegister"));
    form->addRow(m_unregisterLabel, m_unregister);

    m_trace = new QCheckBox(Text("idDlgSettingsAdvancedEnableDiagnosticsTrace"));
    m_trace->setChecked(f.m_bTrace);
    form->addRow(m_trace);

    connect(m_keepAlive, &QComboBox::activated, this,
            [this](int index) { m_model.ChooseKeepAlive(index); });
    connect(m_unregister, &QComboBox::activated, this,
            [this](int index) { m_model.ChooseUnregisterThreshold(index); });
    // The model decides from this setting whether the threshold applies, so the states are
    // refreshed after the edit.
    connect(m_wifiAware, &QCheckBox::clicked, this, [this](bool on) {
        m_model.Edit().m_bWifiAware = on;
        RefreshEnabling();
    });
    connect(m_trace, &QCheckBox::clicked, this, [this](bool on) { m_model.Edit().m_bTrace = on; });
    return page;
}

// Brings the dependent widgets in line with the model. Call it after any model change that affects
// them; it changes no model data.
void COptionsDlg::RefreshEnabling() {
    bool manual = m_model.TftpServersEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{m_tftp1, m_tftp2, m_tftp1Label, m_tftp2Label})
        w->setEnabled(manual);
    m_unregister->setEnabled(m_model.ThresholdsEnabled());
    m_unregisterLabel->setEnabled(m_model.ThresholdsEnabled());
    // Disabled while a probe runs, so a user can neither start a second one nor untick the box
    // halfway.
    m_nat->setEnabled(!m_probing);
    m_public->setText(Q(m_model.PublicAddressText()));
}

// Unticking clears the setting at once. Ticking begins a probe in the model, and each such path
// ends in FinishProbe, either directly or from the queued answer.
void COptionsDlg::OnNatClicked(bool checked) {
    if (!checked) {
        m_model.ClearNatTraversal();
        RefreshEnabling();
        return;
    }
    m_model.BeginProbe(m_localPort);
    if (!m_probe) {
        // With no probe function an empty answer completes the step at once, without a thread;
        // probeFinished is not emitted in this case.
        m_model.FinishProbe({});
        RefreshEnabling();
        return;
    }
    // Assigning to a thread that is still joinable would terminate the program. The earlier probe
    // has already queued its answer by the time the box can be clicked again, so this wait is
    // short.
    if (m_probeThread.joinable()) m_probeThread.join();
    m_probing = true;
    RefreshEnabling();
    // The thread works on its own copies of the probe function and the port, and leaves the
    // widgets and the model to the queued call.
    m_probeThread = std::thread([this, probe = m_probe, port = m_localPort] {
        COptionsModel::ProbeAnswer answer = probe(port);
        // The destructor joins this thread, so the dialog outlives the call.
        QMetaObject::invokeMethod(
            this,
            [this, answer] {
                // Cleared before RefreshEnabling so that the box becomes usable again. The signal
                // comes last, so its receivers see the finished state.
                m_probing = false;
                m_model.FinishProbe(answer);
                RefreshEnabling();
                emit probeFinished();
            },
            Qt::QueuedConnection);
    });
}

void COptionsDlg::accept() {
    // An empty text means the settings are accepted. It is kept in m_refusal either way, so a
    // successful OK also clears an earlier refusal.
    std::string refusal = m_model.Validate();
    m_refusal = Q(refusal);
    if (!refusal.empty()) {
        // A refusal leads to the MAC field on the Network page, which is the first tab; moving
        // that tab would mean changing this index.
        m_tabs->setCurrentIndex(0);
        m_mac->setFocus();
        auto* box =
            new QMessageBox(QMessageBox::Warning, windowTitle(), m_refusal, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once instead of running its own event loop, so the box must be on the
        // heap and delete itself when closed.
        box->open();
        return;
    }
    QDialog::accept();
}
