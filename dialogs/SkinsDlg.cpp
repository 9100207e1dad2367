/*
 * Builds the four lists from the skins model and writes each pick straight back into it. The
 * constructor does all the work: it fills the lists, selects the rows that match the model's
 * result, lays them out, and then connects the handlers. Those handlers change the dialog's own
 * model, so nothing here stores a choice or applies it to the application.
 */
#include "SkinsDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

QComboBox* ListOf(const std::vector<CSkinsModel::Item>& items, const std::string& chosen) {
    auto* list = new QComboBox;
    for (const auto& item : items) list->addItem(Q(item.shown), Q(item.name));
    // A stored name that is no longer listed gives index -1, which leaves the box with no row
    // selected. The model still holds that name, so OK without a new pick hands it back unchanged.
    list->setCurrentIndex(CSkinsModel::IndexOf(items, chosen));
    return list;
}

QComboBox* ColourList(const std::string& chosen) {
    auto* list = new QComboBox;
    for (const auto& colour : CSkinsModel::kColours) list->addItem(Text(colour.key), colour.stored);
    list->setCurrentIndex(CSkinsModel::ColourIndex(chosen));
    return list;
}

}  // namespace

CSkinsDlg::CSkinsDlg(CSkinsModel model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(Text("idDlgSkinsTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgSkinsTitle"));

    const CSkinChoice& shown = m_model.Result();
    m_skin = ListOf(m_model.Skins(), shown.skin);
    m_dpColor = ColourList(shown.dpColor);
    m_fnColor = ColourList(shown.fnColor);
    m_language = ListOf(m_model.Languages(), shown.language);

    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(Text("idDlgSkinsBackground"), m_skin);
    form->addRow(Text("idDlgSkinsDialpadButtonsColor"), m_dpColor);
    form->addRow(Text("idDlgSkinsOtherButtonsColor"), m_fnColor);
    form->addRow(Text("idDlgFeaturesLanguage"), m_language);
    layout->addLayout(form);
    layout->addStretch(1);

    AddOkCancel(this, layout);

    auto chosen = [](QComboBox* list) { return list->currentData().toString().toStdString(); };
    // The activated signal comes from the user's own pick, not from setCurrentIndex, so
    // preselecting a row never overwrites the choice. It also fires when the same row is picked
    // again, which just stores the same name.
    connect(m_skin, &QComboBox::activated, this, [=, this] { m_model.ChooseSkin(chosen(m_skin)); });
    connect(m_dpColor, &QComboBox::activated, this,
            [=, this] { m_model.ChooseDpColor(chosen(m_dpColor)); });
    connect(m_fnColor, &QComboBox::activated, this,
            [=, this] { m_model.ChooseFnColor(chosen(m_fnColor)); });
    connect(m_language, &QComboBox::activated, this,
            [=, this] { m_model.ChooseLanguage(chosen(m_language)); });
    resize(320, sizeHint().height());
}
