#pragma once
// The Dialing Rules dialog: rules off, the current location's rules, or a
// fixed location's, with the six fields of the location in use. It edits a
// copy of the settings' choice; after OK the caller takes Result() and saves
// it; Cancel changes nothing. Locations are edited elsewhere: there is no
// control-panel button.
#include <QDialog>
#include <array>

#include "DialingRulesModel.h"

class QComboBox;
class QLabel;
class QRadioButton;

class CDialingRulesDlg : public QDialog {
    Q_OBJECT
public:
    // `model` is loaded already.
    explicit CDialingRulesDlg(CDialingRulesModel model, QWidget* parent = nullptr);

    const CDialingRulesModel& Result() const { return m_model; }

    QRadioButton* OffButton() const { return m_off; }
    QRadioButton* CurrentButton() const { return m_current; }
    QRadioButton* FixedButton() const { return m_fixed; }
    QComboBox* LocationList() const { return m_locations; }
    const std::array<QLabel*, 6>& Values() const { return m_values; }

private:
    void Refresh();
    int ListedId() const;

    CDialingRulesModel m_model;
    QRadioButton* m_off = nullptr;
    QRadioButton* m_current = nullptr;
    QRadioButton* m_fixed = nullptr;
    QComboBox* m_locations = nullptr;
    std::array<QLabel*, 6> m_values{};
};
