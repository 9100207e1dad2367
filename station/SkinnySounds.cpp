// The sounds that go with calls: call-progress tones, key clicks and the ring
// file, played through the application's WAV player (IStationSounds).
#include "Paths.h"
#include "Skinny.h"
#include "ZarnApp.h"

namespace {

constexpr int kToneAlerting = 36;
constexpr int kToneReorder = 37;
constexpr int kFullVolume = 100;     // [%]
constexpr int kBalloonSeconds = 15;  // [s]

enum class Where { KeyClick, Language, Program };

struct ToneSound {
    int tone;
    Where where;
    const char* file;  // key click number as text for KeyClick
    bool loop;
};

// SCCP tone -> sound; tones not listed play "def_silence.wav" in a loop.
constexpr ToneSound kTones[] = {
    {14, Where::KeyClick, nullptr, false},  // "*"
    {15, Where::KeyClick, nullptr, false},  // "#"
    {33, Where::Language, "def_dialtone.wav", true},
    {34, Where::Language, "def_dialtone.wav", true},
    {35, Where::Language, "def_busy.wav", true},
    {36, Where::Language, "def_alert.wav", true},
    {37, Where::Language, "def_reorder.wav", true},
    {39, Where::Language, "def_rec_beep.wav", false},
    {41, Where::Language, "def_offhook.wav", true},
    {42, Where::Language, "def_nonumber.wav", true},
    {44, Where::Language, "def_busyverification.wav", true},
    {45, Where::Language, "def_callwaiting.wav", false},
    {46, Where::Language, "def_confirm.wav", false},
    {48, Where::Language, "def_recalldial.wav", true},
    {50, Where::Language, "def_ziptone.wav", false},
    {52, Where::Program, "music_on_hold.wav", false},
    {53, Where::Language, "def_onhold.wav", false},
    {54, Where::Program, "def_test.wav", false},
};

// Key click file number for a key (character - '0'); -1 for none.
int KeyClickNumber(int key) {
    if (key >= 0 && key <= 9) return key;
    if (key == '*' - '0') return 10;
    if (key == '#' - '0') return 11;
    return -1;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::string CSkinny::ProgramSoundPath(const std::string& file) const {
    using namespace zarn::platform;
    return JoinPath(JoinPath(ResourceDir(), "Sounds"), file);
}

std::string CSkinny::LanguageSoundPath(const std::string& file) const {
    std::string language = theApp.Strings().GetLanguage();
    if (!CStringTable::IsValidLanguageName(language)) {
        // The name becomes a folder name: never one that leaves Locale/.
        theApp.Trace("CSkinny::PlayTone - language name refused; default tones");
        language = CStringTable::kDefaultLanguage;
    }
    return zarn::platform::JoinPath(
        zarn::platform::JoinPath(theApp.Strings().LanguageDir(language), "Sounds"), file);
}

std::string CSkinny::RingFilePath() const {
    std::string tone = Host().Frame()->m_profile.m_sRingTone;
    if (!zarn::platform::IsSafeName(tone)) {
        // The name becomes a file name: never one with a folder in it.
        theApp.Trace("CSkinny::OnSetRinger - ring tone name refused; default ring");
        tone = CProfileValues().m_sRingTone;
    }
    if (m_pFrame->UseSpeaker()) {
        std::string loud = ProgramSoundPath("_Ringin" + tone + ".wav");
        if (zarn::platform::FileExists(loud)) return loud;
    }
    return ProgramSoundPath("Ringin" + tone + ".wav");
}

void CSkinny::PlayKeySound(int key) {
    std::lock_guard lock(m_lock);
    if (IsRingIn()) return;  // no clicks over the ring
    m_bGroupPickupPending = false;
    int number = KeyClickNumber(key);
    if (number < 0) return;
    m_pPlayer->Play(ProgramSoundPath("dtmf_" + std::to_string(number) + ".wav"), false,
                    kFullVolume);
}

void CSkinny::PlayTone(int tone) {
    std::lock_guard lock(m_lock);
    if (tone == kToneReorder) {
        int current = m_nCurrentSlot;
        if (m_bConnected[current]) {
            SetLineText(theApp.GetString("idPromptCallDisconnected"), current);
            SetPromptText(theApp.GetString("idPromptDisconnected"));
            m_bConnected[current] = false;
        } else {
            SetPromptText(theApp.GetString("idPromptCannotReachNumber"));
        }
    }
    if (tone >= 1 && tone <= 10) {
        PlayKeySound(tone % 10);  // tone 10 is the 0 key
        return;
    }
    for (const ToneSound& t : kTones) {
        if (t.tone != tone) continue;
        if (t.where == Where::KeyClick)
            PlayKeySound(tone == 14 ? '*' - '0' : '#' - '0');
        else
            m_pPlayer->Play(
                t.where == Where::Program ? ProgramSoundPath(t.file) : LanguageSoundPath(t.file),
                t.loop, kFullVolume);
        return;
    }
    m_pPlayer->Play(LanguageSoundPath("def_silence.wav"), true, kFullVolume);
}

void CSkinny::OnSetRinger(int mode) {
    std::lock_guard lock(m_lock);
    std::string ringFile = RingFilePath();
    Host().HideCallBalloon();
    Host().StopBalloonTimer();
    if (mode == 1) {
        if (m_pSounds) m_pSounds->Stop();
        return;
    }
    if (mode < 1 || mode > 3) {
        PlayTone(kToneAlerting);
        return;
    }
    if (m_bDoNotDisturb) return;
    CProfileValues profile = Host().Frame()->m_profile;
    if (m_bAutoAnswer) {
        // With 0 rings the view answers at once; nothing rings.
        if (m_nRingsBeforeAutoAnswer != 0) {
            m_pFrame->SetLoudspeakerRoute();
            m_pPlayer->Play(ringFile, true, profile.m_nVolumeRinger);
        }
        return;
    }
    m_pFrame->SetLoudspeakerRoute();
    m_pPlayer->Play(ringFile, true, profile.m_nVolumeRinger);
    const std::string& name = m_sRemoteName[m_nCurrentSlot];
    std::string text = name.empty() ? theApp.GetString("idPromptCallFrom") + " " +
                                          theApp.GetString("idPromptInknownCaller")
                                    : TrimRight(theApp.GetString("idPromptCallFrom") + " " + name);
    m_pFrame->SetCallFromText(text);
    m_pFrame->ShowCallBalloon(text, kBalloonSeconds, profile.m_bNotificationBalloon,
                              profile.m_bNotificationVibration);
}
