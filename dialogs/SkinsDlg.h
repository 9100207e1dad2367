#pragma once
// The Skins dialog: skin, the text colours of the dialpad and of the other
// buttons, and the language. Every list keeps the stored name as the item's
// data. After OK the caller takes Result(); Cancel changes nothing.
#include <QDialog>

#include "SkinsModel.h"

class QComboBox;

class CSkinsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSkinsDlg(CSkinsModel model, QWidget* parent = nullptr);

    const CSkinChoice& Result() const { return m_model.Result(); }

    QComboBox* SkinList() const { return m_skin; }
    QComboBox* DialpadColourList() const { return m_dpColor; }
    QComboBox* OtherColourList() const { return m_fnColor; }
    QComboBox* LanguageList() const { return m_language; }

private:
    CSkinsModel m_model;
    QComboBox* m_skin = nullptr;
    QComboBox* m_dpColor = nullptr;
    QComboBox* m_fnColor = nullptr;
    QComboBox* m_language = nullptr;
};
