#pragma once
// The Hotkeys dialog: choose a function, press the device button, and the
// binding is stored at once. Lists the bindings; clears one or all; restores
// the default (nothing bound). While it is open it takes the device buttons
// of every window of the program.
#include <QDialog>

#include "HotkeysModel.h"
#include "Window.h"

class QComboBox;
class QPushButton;
class QTreeWidget;

class CHotkeysDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHotkeysDlg(CHotkeysModel model, QWidget* parent = nullptr);
    ~CHotkeysDlg() override;

    // A WM_HOTKEY: modifiers in the low word and the virtual key in the high
    // word of `lParam`.
    virtual void OnHotKey(uint32_t id, zarn::platform::LPARAM lParam);

    const CHotkeysModel& Model() const { return m_model; }
    QComboBox* FunctionList() const { return m_functions; }
    QTreeWidget* BindingList() const { return m_list; }
    QPushButton* ClearSelectedButton() const { return m_clearSelected; }
    QPushButton* ClearAllButton() const { return m_clearAll; }
    QPushButton* RestoreButton() const { return m_restore; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();

    CHotkeysModel m_model;
    QComboBox* m_functions = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_clearSelected = nullptr;
    QPushButton* m_clearAll = nullptr;
    QPushButton* m_restore = nullptr;
};
