/*
 * Asks the extension-mobility service whether a user is logged in, then offers the opposite
 * action. The constructor starts a delayed CheckState, whose answer ShowState turns into status
 * text, button label and enabled fields. OnLoginLogout picks its request by m_loggedIn, so that
 * flag must be set from a check first; the button stays disabled until then. A successful request
 * closes the dialog as accepted, a failed one leaves it open for another try.
 */
#include "LoginDlg.h"

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Directory.h"
#include "ProductSettings.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(const char* key) { return Q(theApp.GetString(key)); }

}  // namespace

CLoginDlg::CLoginDlg(QWidget* parent, const std::string& serviceHost, const std::string& mac)
    : QDialog(parent), m_service(serviceHost, mac) {
    setWindowTitle("ZARN!");
    // Set as a member so that a caller can replace it after construction; OnLoginLogout reports
    // its failures through it.
    showMessage = [this](const QString& title, const QString& text) {
        QMessageBox::warning(this, title, text);
    };
    auto* title = new QLabel(T("idDlgLoginTitle"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setStyleSheet("color: rgb(0, 0, 137);");
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* header = new QLabel(T("idDlgLoginHeader"), this);
    header->setWordWrap(true);
    m_userIdLabel = new QLabel(T("idDlgLoginUserID"), this);
    m_pinLabel = new QLabel("PIN:", this);
    m_userId = new QLineEdit(this);
    m_pin = new QLineEdit(this);
    m_pin->setEchoMode(QLineEdit::Password);
    m_login = new QPushButton(T("idDlgLoginButtonLogin"), this);
    // Until the state is known, the button could mean either login or logout.
    m_login->setEnabled(false);
    auto* cancel = new QPushButton(T("idDlgLoginButtonCancel"), this);
    m_status = new QLabel(T("idDlgLoginCheckingStatus"), this);
    m_status->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(m_userIdLabel, m_userId);
    form->addRow(m_pinLabel, m_pin);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_login);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(line);
    layout->addWidget(header);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(340, 240);

    // Fills in the stored user ID without its trailing blanks; CheckState uses whether it is empty
    // to place the focus.
    m_userId->setText(Q(TrimRightBlanks(ReadProductSetting("sEMUserID"))));
    connect(m_login, &QPushButton::clicked, this, [this] { OnLoginLogout(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    SetBusy(true);
    // The delay lets the event loop show the dialog with its checking text before the service is
    // asked. With the dialog as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(kCheckDelayMs, this, [this] { CheckState(); });
}

// Sets or restores the application-wide cursor only when the state changes. Qt stacks these
// cursors, so an extra call in either direction would leave the wrong one showing.
void CLoginDlg::SetBusy(bool on) {
    if (on == m_busy) return;
    m_busy = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CLoginDlg::CheckState() {
    if (m_service.BaseUrl().empty()) {
        // No service to ask: say so instead of "checking" for ever.
        m_status->setText(Q("No extension-mobility service is configured."));
        SetBusy(false);
        return;
    }
    // The answer is used right here, so the dialog does not react until the call returns.
    auto result = m_service.CheckState();
    SetBusy(false);
    if (result.state == CExtensionMobility::State::Failed) {
        // Unknown is not "logged out": Login stays off until a check succeeds.
        m_status->setText("The state could not be checked: " + Q(result.error));
        return;
    }
    ShowState(result.state == CExtensionMobility::State::LoggedIn);
    // Someone logged out starts in the first field still to be filled: the user ID when it is
    // empty, otherwise the PIN.
    if (!m_loggedIn) (m_userId->text().isEmpty() ? m_userId : m_pin)->setFocus();
}

// Keeps m_loggedIn, the status text and the button label in agreement. User ID and PIN can be
// edited only while logged out, as a logout needs neither.
void CLoginDlg::ShowState(bool loggedIn) {
    m_loggedIn = loggedIn;
    m_status->setText(T(loggedIn ? "idDlgLoginStatusLoggedIn" : "idDlgLoginStatusLoggedOut"));
    m_login->setText(T(loggedIn ? "idDlgLoginButtonLogout" : "idDlgLoginButtonLogin"));
    m_login->setEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(m_userIdLabel), static_cast<QWidget*>(m_pinLabel),
                       static_cast<QWidget*>(m_userId), static_cast<QWidget*>(m_pin)})
        w->setEnabled(!loggedIn);
}

void CLoginDlg::OnLoginLogout() {
    // Disabled during the request and enabled again on failure; on success ShowState enables it.
    m_login->setEnabled(false);
    SetBusy(true);
    if (!m_loggedIn) {
        std::string pin = m_pin->text().toStdString();
        auto result = m_service.Login(m_userId->text().toStdString(), pin);
        // Overwrites this local copy as soon as the request has returned. The field is cleared on
        // failure too, so a second try needs the PIN typed again.
        std::fill(pin.begin(), pin.end(), '\0');
        m_pin->clear();
        SetBusy(false);
        if (result.ok) {
            // Updated before accept, so a caller reading LoggedIn() after the dialog closes gets
            // the new state.
            ShowState(true);
            accept();
            return;
        }
        // The default showMessage blocks until it is dismissed, so the button and the normal
        // cursor are restored before it.
        m_login->setEnabled(true);
        showMessage(T("idDlgLoginMessageTitle"),
                    T("idDlgLoginMessageLoginFailed") + " " + Q(result.reason));
    } else {
        auto result = m_service.Logout();
        SetBusy(false);
        if (result.ok) {
            ShowState(false);
            accept();
            return;
        }
        m_login->setEnabled(true);
        showMessage(T("idDlgLoginMessageTitle"),
                    T("idDlgLoginMessageLogoutFailed") + " " + Q(result.reason));
    }
}
