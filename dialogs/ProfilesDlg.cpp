/*
 * Builds the profile editor and ties its controls to a CProfilesModel, which holds the values and
 * does the storing. User edits go straight into the model's current values; picking, adding or
 * deleting a profile calls the model, and then FillNames and ShowValues redraw everything from it,
 * in that order. The flag m_filling is set during a redraw so that signals caused by the redraw
 * are not taken for edits. The name being typed is kept apart in m_typed until a save uses it.
 */
#include "ProfilesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

// Key and page steps are 10, the same grid that RoundVolume uses, so stepping from a rounded value
// lands on a rounded value. The tick interval affects only the marks drawn.
QSlider* NewSlider(int tick) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setPageStep(10);
    slider->setSingleStep(10);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tick);
    return slider;
}

}  // namespace

CProfilesDlg::CProfilesDlg(CProfilesModel model, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_hooks(std::move(hooks)) {
    setWindowTitle(Text("idDlgProfilesTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgProfilesTitle"));

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(Text("idDlgProfilesName")));
    m_name = new QComboBox;
    m_name->setEditable(true);
    // Pressing Enter must not add the typed text as an item; the list of names is filled from the
    // model alone.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    nameRow->addWidget(m_name, 1);
    m_add = new QPushButton(Text("idDlgProfilesButtonAdd"));
    m_delete = new QPushButton(Text("idDlgProfilesButtonDelete"));
    nameRow->addWidget(m_add);
    nameRow->addWidget(m_delete);
    layout->addLayout(nameRow);

    auto* form = new QFormLayout;
    m_forward = new QCheckBox(Text("idDlgProfilesForwardAllCallsTo"));
    m_target = new QComboBox;
    m_target->setEditable(true);
    m_target->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& t : m_model.RecentTargets()) m_target->addItem(Q(t));
    form->addRow(m_forward, m_target);
    // The two controls are still created, because ShowValues and the connections below use them in
    // both modes. The model clears both values in this mode whenever it shows a profile.
    if (m_model.KeySwitchMode()) {
        m_forward->hide();
        m_target->hide();
    }
    m_autoAnswer = new QCheckBox(Text("idDlgProfilesAutoAnswerAfter"));
    m_rings = new QSpinBox;
    m_rings->setRange(0, 99);
    auto* ringsRow = new QHBoxLayout;
    ringsRow->addWidget(m_rings);
    ringsRow->addWidget(new QLabel(Text("idDlgProfilesRings")));
    ringsRow->addStretch(1);
    form->addRow(m_autoAnswer, ringsRow);
    m_balloon = new QCheckBox(Text("idDlgProfilesNotificationBalloon"));
    m_vibration = new QCheckBox(Text("idDlgProfilesVibration"));
    m_speakerBox = new QCheckBox(Text("idDlgProfilesUseLoudspeaker"));
    m_dnd = new QCheckBox(Text("idDlgProfilesDoNotDisturb"));
    form->addRow(m_balloon, m_vibration);
    form->addRow(m_speakerBox, m_dnd);
    m_tail = new QSpinBox;
    m_tail->setRange(0, 120);
    form->addRow("SoftAEC:", m_tail);
    m_tone = new QComboBox;
    form->addRow(Text("idDlgProfilesDistinctiveRingTone"), m_tone);
    m_mic = NewSlider(5);
    m_speaker = NewSlider(10);
    m_ringer = NewSlider(10);
    form->addRow(Text("idDlgProfilesMicrophoneVolume"), m_mic);
    form->addRow(Text("idDlgProfilesSpeakerVolume"), m_speaker);
    form->addRow(Text("idDlgProfilesRingerVolume"), m_ringer);
    layout->addLayout(form);
    layout->addStretch(1);

    AddOkCancel(this, layout);

    // User edits go to the model; programmatic fills are ignored.
    auto edits = [this](auto* box, bool CProfileValues::*member) {
        // The clicked signal comes from the user and not from setChecked, so these handlers need
        // no m_filling test, unlike the spin boxes and sliders.
        connect(box, &QCheckBox::clicked, this,
                [this, member](bool on) { m_model.Values().*member = on; });
    };
    edits(m_forward, &CProfileValues::m_bForwardAll);
    edits(m_autoAnswer, &CProfileValues::m_bAutoAnswer);
    edits(m_balloon, &CProfileValues::m_bNotificationBalloon);
    edits(m_vibration, &CProfileValues::m_bNotificationVibration);
    edits(m_dnd, &CProfileValues::m_bDoNotDisturb);
    connect(m_speakerBox, &QCheckBox::clicked, this, [this](bool on) {
        m_model.Values().m_bUseSpeaker = on;
        if (m_hooks.setAudioRoute) m_hooks.setAudioRoute(on);
    });
    connect(m_target, &QComboBox::editTextChanged, this, [this](const QString& t) {
        // The signal is also sent by setEditText, which ShowValues calls, hence the test.
        if (!m_filling) m_model.Values().m_sForwardAllTo = t.toStdString();
    });
    connect(m_rings, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_filling) m_model.Values().m_nAutoAnswerRings = v;
    });
    connect(m_tail, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_filling) m_model.Values().m_nSoftAECTail = v;
    });
    connect(m_tone, &QComboBox::activated, this, [this](int index) {
        QString tone = m_tone->itemText(index);
        m_model.Values().m_sRingTone = tone.toStdString();
        // The route is switched before the tone starts, with the value the loudspeaker box sends
        // when ticked. The profile's own m_bUseSpeaker is left as it is.
        if (m_hooks.setAudioRoute) m_hooks.setAudioRoute(true);
        if (m_hooks.playTone) m_hooks.playTone(tone.toStdString(), -1);
    });
    struct SliderRow {
        QSlider* slider;
        int CProfileValues::*member;
    };
    for (SliderRow row : {SliderRow{m_mic, &CProfileValues::m_nVolumeMicrophone},
                          SliderRow{m_speaker, &CProfileValues::m_nVolumeSpeaker},
                          SliderRow{m_ringer, &CProfileValues::m_nVolumeRinger}}) {
        // Values are snapped to tens by setting the slider again, which re-enters this handler.
        // Moving from 50 to 57 sets 60, and the second pass stores 60 and calls the hook. Moving
        // from 50 to 52 sets 50 again, and the second pass finds the stored value unchanged and
        // stops, so no hook runs. The nesting ends there because a rounded value rounds to itself.
        connect(row.slider, &QSlider::valueChanged, this, [this, row](int position) {
            if (m_filling) return;
            int v = CProfilesModel::RoundVolume(position);
            if (v != position) {
                row.slider->setValue(v);  // comes back here with the rounded value
                return;
            }
            if (m_model.Values().*row.member == v) return;
            m_model.Values().*row.member = v;
            if (row.slider == m_mic && m_hooks.micVolume) m_hooks.micVolume(v);
            if (row.slider == m_speaker && m_hooks.speakerVolume) m_hooks.speakerVolume(v);
            if (row.slider == m_ringer && m_hooks.playTone &&
                QString::fromStdString(m_model.Values().m_sRingTone)
                        .compare("{None}", Qt::CaseInsensitive) != 0)
                m_hooks.playTone(m_model.Values().m_sRingTone, v);
        });
    }

    connect(m_name->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) {
        // The refusal comes at the first keystroke, and the text is put back at once. Since
        // setEditText does not send textEdited, this does not call the handler again, and m_typed
        // still holds the old name.
        if (!m_model.CanRename()) {
            m_name->setEditText(Q(m_model.Shown()));
            Refuse(CProfilesModel::Refusal::RenameNormal);
            return;
        }
        m_typed = t.toStdString();
    });
    connect(m_name, &QComboBox::activated, this, [this](int index) {
        std::string chosen = m_name->itemText(index).toStdString();
        // By now the box shows the picked item, so the name typed for the current profile survives
        // only in m_typed. The model saves under that name first and then moves to the picked one.
        // After a refusal it stays on the current profile, and the redraw below puts that
        // profile's name back in the box.
        auto refusal = m_model.Choose(m_typed, chosen);
        if (refusal != CProfilesModel::Refusal::None) Refuse(refusal);
        FillNames();
        ShowValues();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // Adding first saves the current profile under the typed name, so it can be refused for
        // the same reasons as a save.
        auto refusal = m_model.Add(m_typed);
        if (refusal != CProfilesModel::Refusal::None) Refuse(refusal);
        FillNames();
        ShowValues();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (!m_model.DeleteEnabled()) {
            Refuse(CProfilesModel::Refusal::DeleteNormal);
            return;
        }
        QString question = Text("idDlgProfilesConfirmDelete") + " " + Q(m_model.Shown()) + "?";
        Confirm(question, [this] {
            auto refusal = m_model.Delete();
            if (refusal != CProfilesModel::Refusal::None) Refuse(refusal);
            FillNames();
            ShowValues();
        });
    });

    FillNames();
    ShowValues();
    resize(440, sizeHint().height());
}

// Clearing the list also empties the edit text and the selection, so ShowValues has to follow to
// restore them.
void CProfilesDlg::FillNames() {
    m_filling = true;
    m_name->clear();
    for (const std::string& name : m_model.Names()) m_name->addItem(Q(name));
    m_filling = false;
}

// Copies the model's values into the controls without writing back. The spin boxes and sliders
// limit what they display, so a stored ring count of 150 shows as 99, but m_filling keeps 150 in
// the model until the user changes it. For the same reason a stored volume of 47 is not rounded
// when shown.
void CProfilesDlg::ShowValues() {
    m_filling = true;
    const CProfileValues& v = m_model.Values();
    // Starting from the shown name means that a save without typing is not treated as a rename.
    m_typed = m_model.Shown();
    m_name->setCurrentIndex(m_name->findText(Q(m_model.Shown()), Qt::MatchFixedString));
    m_name->setEditText(Q(m_model.Shown()));
    m_forward->setChecked(v.m_bForwardAll);
    m_target->setEditText(Q(v.m_sForwardAllTo));
    m_autoAnswer->setChecked(v.m_bAutoAnswer);
    m_rings->setValue(v.m_nAutoAnswerRings);
    m_balloon->setChecked(v.m_bNotificationBalloon);
    m_vibration->setChecked(v.m_bNotificationVibration);
    m_speakerBox->setChecked(v.m_bUseSpeaker);
    m_dnd->setChecked(v.m_bDoNotDisturb);
    m_tail->setValue(v.m_nSoftAECTail);
    // No ring files: the profile's tone is still listed, so it is kept.
    m_tone->clear();
    for (const std::string& tone : m_model.RingTones()) m_tone->addItem(Q(tone));
    if (m_tone->findText(Q(v.m_sRingTone)) < 0) m_tone->addItem(Q(v.m_sRingTone));
    m_tone->setCurrentIndex(m_tone->findText(Q(v.m_sRingTone)));
    m_mic->setValue(v.m_nVolumeMicrophone);
    m_speaker->setValue(v.m_nVolumeSpeaker);
    m_ringer->setValue(v.m_nVolumeRinger);
    m_delete->setEnabled(m_model.DeleteEnabled());
    m_add->setEnabled(m_model.AddEnabled());
    m_filling = false;
}

// The box is opened without waiting for an answer, so this returns at once and the callers go on
// to redraw beneath it. The text is kept in m_refusal for LastRefusal.
void CProfilesDlg::Refuse(CProfilesModel::Refusal refusal) {
    m_refusal = Q(CProfilesModel::RefusalText(refusal));
    auto* box =
        new QMessageBox(QMessageBox::Warning, windowTitle(), m_refusal, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Returns before the user answers; `yes` runs later and only for OK. What it needs must therefore
// be captured or read from the dialog at that time. Using the dialog as the connection's context
// drops the callback if the dialog is destroyed first.
void CProfilesDlg::Confirm(const QString& question, std::function<void()> yes) {
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), question,
                                QMessageBox::Ok | QMessageBox::Cancel, this);
    // Enter alone then picks Cancel, so it does not confirm the deletion.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [yes = std::move(yes)](int answer) {
        if (answer == QMessageBox::Ok) yes();
    });
    box->open();
}

// Accepting and rejecting both pass through here, so this one override covers OK, Cancel and
// Escape. Saving under the shown name is not a rename, and a refusal is ignored on that path so
// that the dialog can still close. After OK a refusal returns before QDialog::done, which keeps
// the dialog open with its edits.
void CProfilesDlg::done(int result) {
    // Closing saves the profile shown; Cancel keeps its name.
    std::string name = result == QDialog::Accepted ? m_typed : m_model.Shown();
    auto refusal = m_model.Save(name);
    if (refusal != CProfilesModel::Refusal::None && result == QDialog::Accepted) {
        Refuse(refusal);
        return;
    }
    QDialog::done(result);
}
