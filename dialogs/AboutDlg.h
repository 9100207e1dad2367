#pragma once
// The About dialog: the program's version, the owner, device and system
// lines, and the phone's local address. Closed by OK; no other action.
#include <QDialog>

#include "AboutModel.h"

class QLabel;
class QPlainTextEdit;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(const CAboutTexts& texts, QWidget* parent = nullptr);

    QLabel* VersionLabel() const { return m_version; }
    QPlainTextEdit* Information() const { return m_information; }
    QLabel* AddressLabel() const { return m_address; }

private:
    QLabel* m_version = nullptr;
    QPlainTextEdit* m_information = nullptr;
    QLabel* m_address = nullptr;
};
