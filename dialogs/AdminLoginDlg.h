#pragma once
// The "Administrator Login" dialog: the password entry over a
// CAdminLoginModel. A wrong entry shows a message and locks the entry for the
// gate's growing delay (a timer: the window stays live).
#include <QDialog>

#include "AdminLoginModel.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CAdminLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAdminLoginDlg(CAdminLoginModel model, QWidget* parent = nullptr);

    QLabel* Prompt() const { return m_prompt; }
    QLineEdit* Entry() const { return m_entry; }
    QPushButton* OkButton() const { return m_ok; }
    const QString& LastMessage() const { return m_message; }

private:
    void OnOk();
    void Unlock();

    CAdminLoginModel m_model;
    QString m_message;
    QLabel* m_prompt = nullptr;
    QLabel* m_entryLabel = nullptr;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_ok = nullptr;
};
