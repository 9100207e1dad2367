/*
 * Shows the password form and passes each entry to the model, which decides the outcome and counts
 * failures. After a refusal the entry and OK are disabled, a timer calls Unlock when the wait is
 * over, and a message box opens meanwhile. The model refers to a gate outside the dialog, so
 * closing the dialog does not reset the count.
 */
#include "AdminLoginDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "DialogHeader.h"

CAdminLoginDlg::CAdminLoginDlg(CAdminLoginModel model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle("Administrator Login");
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, "Administrator Login");
    m_prompt =
        new QLabel("Please enter your administrator's password to unlock configuration settings");
    m_prompt->setWordWrap(true);
    layout->addWidget(m_prompt);
    auto* row = new QHBoxLayout;
    m_entryLabel = new QLabel("Password:");
    m_entry = new QLineEdit;
    m_entry->setEchoMode(QLineEdit::Password);
    row->addWidget(m_entryLabel);
    row->addWidget(m_entry, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAdminLoginDlg::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // An administrator has nothing to enter, so just Cancel stays usable.
    if (m_model.IsAdministrator()) {
        m_prompt->setText("Your are currently logged as administrator");
        for (QWidget* w : std::initializer_list<QWidget*>{m_entryLabel, m_entry, m_ok})
            w->setEnabled(false);
    } else if (m_model.DelayMs() > 0) {
        // A wait earned in an earlier run of the dialog still holds.
        m_entry->setEnabled(false);
        m_ok->setEnabled(false);
        // The gate keeps a failure count and not the time left, so a reopened dialog waits the
        // full delay again.
        QTimer::singleShot(m_model.DelayMs(), this, &CAdminLoginDlg::Unlock);
    }
    resize(360, sizeHint().height());
}

void CAdminLoginDlg::OnOk() {
    // Ignores an accept that arrives while the entry is locked.
    if (!m_ok->isEnabled()) return;
    auto outcome = m_model.Check(m_entry->text().toStdString());
    // The typed password is removed from the field whatever the outcome.
    m_entry->clear();
    if (outcome == CAdminLoginModel::Outcome::Accepted) {
        accept();
        return;
    }
    m_message = QString::fromStdString(CAdminLoginModel::OutcomeText(outcome));
    m_entry->setEnabled(false);
    m_ok->setEnabled(false);
    // Check has already raised the count, so this is the new wait: 1000 ms after the first
    // failure, 2000 after the second.
    QTimer::singleShot(m_model.DelayMs(), this, &CAdminLoginDlg::Unlock);
    auto* box =
        new QMessageBox(QMessageBox::Warning, windowTitle(), m_message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the timer runs while the message is shown; the box deletes itself
    // when closed.
    box->open();
}

void CAdminLoginDlg::Unlock() {
    m_entry->setEnabled(true);
    m_ok->setEnabled(true);
    m_entry->setFocus();
}
