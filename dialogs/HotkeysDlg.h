#pragma once
// The Hotkeys dialog: choose a function, press the device button, and the
// binding is stored at once. Lists the bindings; clears one or all; restores
// the default (nothing bound). While it runs, the phone view hands it every
// device button press as WM_HOTKEY (OnHotKey).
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

    // A WM_HOTKEY: modifiers in the low word and the virtual key in the high
    // word of `lParam`. Binds the chosen function to the button, stores it at
    // once and shows it; keys that are no device button are ignored.
    virtual void OnHotKey(uint32_t id, zarn::platform::LPARAM lParam);

    const CHotkeysModel& Model() const { return m_model; }
    QComboBox* FunctionList() const { return m_functions; }
    QTreeWidget* BindingList() const { return m_list; }
    QPushButton* ClearSelectedButton() const { return m_clearSelected; }
    QPushButton* ClearAllButton() const { return m_clearAll; }
    QPushButton* RestoreButton() const { return m_restore; }

private:
    void Fill();

    CHotkeysModel m_model;
    QComboBox* m_functions = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_clearSelected = nullptr;
    QPushButton* m_clearAll = nullptr;
    QPushButton* m_restore = nullptr;
};
