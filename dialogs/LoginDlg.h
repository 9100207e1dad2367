#pragma once
// The extension-mobility "User Login" dialog: shows whether this phone is
// logged in, and logs a user in (user ID and PIN) or out. The PIN never
// leaves the dialog except in the login request.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ExtensionMobility.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCheckDelayMs = 500;

    CLoginDlg(QWidget* parent, const std::string& serviceHost, const std::string& mac);

    // Shows a failure; a message box unless replaced (tests).
    std::function<void(const QString& title, const QString& text)> showMessage;

    void CheckState();
    void OnLoginLogout();
    bool LoggedIn() const { return m_loggedIn; }

    QLineEdit* UserId() const { return m_userId; }
    QLineEdit* Pin() const { return m_pin; }
    QPushButton* LoginButton() const { return m_login; }
    QLabel* Status() const { return m_status; }
    CExtensionMobility& Service() { return m_service; }

private:
    void ShowState(bool loggedIn);
    void SetBusy(bool on);

    CExtensionMobility m_service;
    QLabel* m_status = nullptr;
    QLabel* m_userIdLabel = nullptr;
    QLabel* m_pinLabel = nullptr;
    QLineEdit* m_userId = nullptr;
    QLineEdit* m_pin = nullptr;
    QPushButton* m_login = nullptr;
    bool m_loggedIn = false;
    bool m_busy = false;
};
