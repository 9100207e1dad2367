/*
 * Lets the user choose how numbers are dialled by editing the dialog's own model. Each click or
 * list choice first changes the model and then calls Refresh, which sets the buttons, the list's
 * enabled state and the six field labels from it. The model thus decides what is shown, and the
 * widgets hold no choice of their own apart from the list's current entry.
 */
#include "DialingRulesDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

}  // namespace

CDialingRulesDlg::CDialingRulesDlg(CDialingRulesModel model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(Text("idDlgDialingRulesTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgDialingRulesTitle"));

    auto* explanation = new QLabel(Text("idDlgDialingRulesHeader"));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    m_off = new QRadioButton(Text("idDlgDialingRulesDoNotUse"));
    m_current = new QRadioButton(
        Q("Use rules of current location (" + m_model.CurrentLocationName() + ")"));
    m_fixed = new QRadioButton(Text("idDlgDialingRulesUseThisLocation"));
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {m_off, m_current, m_fixed}) {
        group->addButton(b);
        layout->addWidget(b);
    }

    m_locations = new QComboBox;
    // The location number goes along as item data, because the position in the name-sorted list
    // says nothing about it.
    for (const auto& [id, name] : m_model.Locations()) m_locations->addItem(Q(name), id);
    // An index of -1 leaves the list without a current entry; ListedId handles that case.
    m_locations->setCurrentIndex(m_model.SelectedIndex());
    auto* listRow = new QHBoxLayout;
    listRow->addSpacing(20);
    listRow->addWidget(m_locations, 1);
    layout->addLayout(listRow);

    auto* caption = new QLabel(Text("idDlgDialingRulesDefinition"));
    MakeHeaderFont(caption);
    layout->addWidget(caption);
    auto* fields = new QFormLayout;
    fields->setContentsMargins(20, 0, 0, 0);
    // Keys, labels and the values of Definition share one order, so the same index must mean the
    // same field in all three.
    for (size_t i = 0; i < m_values.size(); ++i) {
        m_values[i] = new QLabel;
        m_values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fields->addRow(Text(CDialingRulesModel::kFieldKeys[i]), m_values[i]);
    }
    layout->addLayout(fields);

    auto* description = new QLabel(Text("idDlgDialingRulesDescription"));
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);

    AddOkCancel(this, layout);

    // clicked is sent for user actions and not for setChecked, so Refresh does not set off these
    // handlers again.
    connect(m_off, &QRadioButton::clicked, this, [this] {
        m_model.ChooseOff();
        Refresh();
    });
    connect(m_current, &QRadioButton::clicked, this, [this] {
        m_model.ChooseCurrent();
        Refresh();
    });
    connect(m_fixed, &QRadioButton::clicked, this, [this] {
        // With no current entry ListedId gives kCurrentLocation; the mode then becomes Current and
        // Refresh moves the mark to that button.
        m_model.ChooseFixed(ListedId());
        Refresh();
    });
    // activated, unlike currentIndexChanged, is not sent when code sets the index, so it stands
    // for a choice by the user.
    connect(m_locations, &QComboBox::activated, this, [this] {
        m_model.ChooseFixed(ListedId());
        Refresh();
    });

    // Brings the widgets in line with the loaded model before the size is taken from the layout.
    Refresh();
    resize(400, sizeHint().height());
}

int CDialingRulesDlg::ListedId() const {
    return m_locations->currentIndex() < 0 ? CDialingRulesModel::kCurrentLocation
                                           : m_locations->currentData().toInt();
}

void CDialingRulesDlg::Refresh() {
    auto mode = m_model.GetMode();
    // The checked button of an exclusive group ignores setChecked(false); it is released when the
    // button of the new mode is checked.
    m_off->setChecked(mode == CDialingRulesModel::Mode::Off);
    m_current->setChecked(mode == CDialingRulesModel::Mode::Current);
    m_fixed->setChecked(mode == CDialingRulesModel::Mode::Fixed);
    m_locations->setEnabled(mode == CDialingRulesModel::Mode::Fixed);
    auto definition = m_model.Definition();
    // With rules off the definition is six empty strings, which blanks the labels.
    for (size_t i = 0; i < m_values.size(); ++i) m_values[i]->setText(Q(definition[i]));
}
