#pragma once
// The Phone Features dialog: the profiles, each a set of forwarding,
// answering, notification and audio values. Closing it saves the profile
// shown (a refused name keeps it open after OK; Cancel saves under the name
// shown). The caller then loads Result().Active(). The loudspeaker box, the
// ring tone and the sliders act at once through the hooks given.
#include <QDialog>
#include <functional>

#include "ProfilesModel.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;
class QSpinBox;

class CProfilesDlg : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(bool)> setAudioRoute;                // loudspeaker box
        std::function<void(const std::string&, int)> playTone;  // tone name, ringer volume
        std::function<void(int)> micVolume;
        std::function<void(int)> speakerVolume;
    };

    // `model` is loaded already.
    explicit CProfilesDlg(CProfilesModel model, Hooks hooks = {}, QWidget* parent = nullptr);

    const CProfilesModel& Result() const { return m_model; }
    const QString& LastRefusal() const { return m_refusal; }

    void done(int result) override;

    QComboBox* NameBox() const { return m_name; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* DeleteButton() const { return m_delete; }
    QCheckBox* ForwardAll() const { return m_forward; }
    QComboBox* Target() const { return m_target; }
    QCheckBox* AutoAnswer() const { return m_autoAnswer; }
    QSpinBox* Rings() const { return m_rings; }
    QComboBox* RingTone() const { return m_tone; }
    QSlider* Microphone() const { return m_mic; }
    QSlider* Speaker() const { return m_speaker; }
    QSlider* Ringer() const { return m_ringer; }

private:
    void FillNames();
    void ShowValues();
    void Refuse(CProfilesModel::Refusal refusal);
    void Confirm(const QString& question, std::function<void()> yes);

    CProfilesModel m_model;
    Hooks m_hooks;
    QString m_refusal;
    std::string m_typed;  // the name box's text as the user left it
    bool m_filling = false;

    QComboBox* m_name = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QCheckBox* m_forward = nullptr;
    QComboBox* m_target = nullptr;
    QCheckBox* m_autoAnswer = nullptr;
    QSpinBox* m_rings = nullptr;
    QCheckBox* m_balloon = nullptr;
    QCheckBox* m_vibration = nullptr;
    QCheckBox* m_speakerBox = nullptr;
    QCheckBox* m_dnd = nullptr;
    QSpinBox* m_tail = nullptr;
    QComboBox* m_tone = nullptr;
    QSlider* m_mic = nullptr;
    QSlider* m_speaker = nullptr;
    QSlider* m_ringer = nullptr;
};
