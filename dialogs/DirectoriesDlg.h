#pragma once
// The Directories dialog: choose a directory, type a name, pick a number,
// Call. The logic lives in CDirectoriesLogic; this class is its view.
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

#include "DirectoriesLogic.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class CQtWindowBridge;

class CDirectoriesDlg : public QDialog, private IDirectoriesView {
    Q_OBJECT
public:
    // contacts: the application's device contacts back-end (may be null).
    CDirectoriesDlg(QWidget* parent, CDirectory* contacts,
                    const CDirectoriesLogic::LdapConfig& ldap, bool ccmePresent,
                    bool lastNameFirst);
    ~CDirectoriesDlg() override;

    // The number chosen by Call (after the dialog ended with Accepted).
    const std::string& Number() const { return m_strNumber; }

    QLineEdit* Entry() const { return m_entry; }
    QComboBox* DirectoryList() const { return m_directories; }
    QTreeWidget* Results() const { return m_results; }
    QPushButton* CallButton() const { return m_call; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    void ShowRows(const std::vector<CDirectoryRow>& rows) override;
    void SetWaitCursor(bool on) override;
    void ArmSearchTimer(int ms) override;
    void StopSearchTimer() override;
    void ClearEntry() override;
    std::string Text(const std::string& key) override;

    void OnCall();
    void PostRetrieve();
    void FitNameColumn();

    std::unique_ptr<CQtWindowBridge> m_bridge;
    std::unique_ptr<CDirectoriesLogic> m_logic;
    QLabel* m_title = nullptr;
    QComboBox* m_directories = nullptr;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_call = nullptr;
    QTreeWidget* m_results = nullptr;
    QTimer m_timer;
    bool m_wait = false;
    bool m_clearing = false;  // the entry is emptied by the dialog itself
    std::string m_strNumber;
};
