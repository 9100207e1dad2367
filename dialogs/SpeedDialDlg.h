#pragma once
// Speed dial: the ten skinned buttons (tapping one closes the dialog and
// hands back its number) and the editor reached from the dialog's menu,
// which writes a row when the user changes it.
#include <QDialog>
#include <array>
#include <string>

#include "SpeedDialModel.h"

class QCheckBox;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QTreeWidget;

class CSpeedDialDlg : public QDialog {
    Q_OBJECT
public:
    // `model` is loaded already; `skin` and `textColour` are sSkin and sDpColor.
    CSpeedDialDlg(CSpeedDialModel model, const std::string& skin, const std::string& textColour,
                  QWidget* parent = nullptr);

    // The tapped slot's number after Accepted.
    const std::string& Number() const { return m_number; }
    // Runs the editor, then shows its changes.
    void Edit();

    QPushButton* Button(int slot) const { return m_buttons.at(static_cast<size_t>(slot)); }
    QMenuBar* MenuBar() const { return m_menuBar; }
    const CSpeedDialModel& Model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowEntries();

    CSpeedDialModel m_model;
    std::string m_number;
    QString m_background;  // the skin's background image, empty for the plain fill
    QMenuBar* m_menuBar = nullptr;
    std::array<QPushButton*, CSpeedDialModel::kSlots> m_buttons{};
};

class CSpeedDialEditDlg : public QDialog {
    Q_OBJECT
public:
    // Edits `model` in place: every user change is stored at once.
    explicit CSpeedDialEditDlg(CSpeedDialModel& model, QWidget* parent = nullptr);

    QTreeWidget* List() const { return m_list; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* PhoneEdit() const { return m_phone; }
    QCheckBox* ShowPhoneBox() const { return m_showPhone; }

private:
    void OnRowChosen();
    void OnUserEdit();

    CSpeedDialModel& m_model;
    QTreeWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_phone = nullptr;
    QCheckBox* m_showPhone = nullptr;
};
