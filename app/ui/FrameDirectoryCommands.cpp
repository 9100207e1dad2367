// The frame's Directory, Call Log, Dialing Rules and User Login commands:
// each runs its dialog modally; a number chosen with OK is dialled through
// the dial-after-dialog timer (the dialing rules are applied once, by Dial).
#include <QLineEdit>

#include "CallLogDlg.h"
#include "DialingRulesDlg.h"
#include "DirectoriesDlg.h"
#include "DirectoryCommands.h"
#include "DirectoryOutlook.h"
#include "LoginDlg.h"
#include "MainFrame.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

void CMainFrame::OnDirectory() {
    auto frame = m_settings.Frame();
    CDirectoryOutlook contacts;  // the vCard folder, read afresh by each search
    CDirectoriesDlg dlg(this, &contacts,
                        {frame->m_sLdapName, frame->m_sLdapIpAddress, frame->m_sLdapUserDN,
                         frame->m_sLdapPasswd, frame->m_sLdapBaseDN},
                        m_view->IsCallManagerExpress(), frame->m_bLNFirst != 0);
    if (dlg.exec() == QDialog::Accepted) DialAfterDialog(dlg.Number());
}

void CMainFrame::OnCallLog() {
    CCallLogDlg dlg(CCallLogModel(), this);
    if (dlg.exec() == QDialog::Accepted) DialAfterDialog(dlg.Number());
}

void CMainFrame::OnDialingRules() {
    CDialingRulesModel model;
    model.Load();
    CDialingRulesDlg dlg(model, this);
    // Cancel keeps the stored choice: only OK saves.
    if (dlg.exec() == QDialog::Accepted && !dlg.Result().Save())
        theApp.Trace("Dialing Rules: the choice could not be saved");
}

void CMainFrame::OnUserLogin() {
    auto frame = m_settings.Frame();
    CLoginDlg dlg(this, frame->m_sEMServiceHost, frame->m_szMac);
    // Taken over only after a login that succeeded, and only when no user ID
    // is configured; the PIN never leaves the dialog.
    if (dlg.exec() != QDialog::Accepted || !dlg.LoggedIn()) return;
    if (!Trim(frame->m_sUserID).empty()) return;
    std::string userId = Trim(dlg.UserId()->text().toStdString());
    if (userId.empty()) return;
    m_settings.UpdateFrame([&](CFrameSettings& f) {
        f.m_sUserID = userId;
        f.m_sLdapName = kLdapNameCallManager;
        f.m_sLdapUserDN = LoginUserDn(userId);
    });
    m_settings.SaveValues({"sUserID", "sLdapName", "sLdapUserDN"});
}

}  // namespace zarn::app
