// The sounds that go with calls: call-progress tones, key clicks and the ring
// file, played through the application's WAV player (IStationSounds). Paths come from the media's sound files,
// which refuse tone and language names that are not plain names.
#include "Skinny.h"
#include "SoundFiles.h"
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
    const char* file;  // null for a key click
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

// An empty path for a language or file name that is not a plain name.
std::string CSkinny::LanguageSoundPath(const std::string& file) const {
    return zarn::media::ProgressToneFile(theApp.Strings().GetLanguage(), file);
}

// The profile's ring tone; the loudspeaker variant while the speaker is in
// use. Empty for a tone name that is not a plain file name.
std::string CSkinny::RingFilePath() const {
    return zarn::media::RingToneFile(Host().Frame()->m_profile.m_sRingTone, m_pFrame->UseSpeaker());
}

// Plays a file; an empty path (a refused name) plays nothing and says so.
void CSkinny::PlayFile(const std::string& path, bool loop, int volumePercent) {
    if (path.empty()) {
        theApp.Trace("CSkinny - sound name refused; nothing played");
        return;
    }
    if (m_pSounds) m_pSounds->Play(path, loop, volumePercent);
}

void CSkinny::PlayKeySound(int key) {
    std::lock_guard lock(m_lock);
    if (IsRingIn()) return;  // no clicks over the ring
    m_bGroupPickupPending = false;
    int number = KeyClickNumber(key);
    if (number < 0) return;
    PlayFile(zarn::media::KeyClickFile(number), false, kFullVolume);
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
            PlayFile(t.where == Where::Program ? zarn::media::SoundFile(t.file)
                                               : LanguageSoundPath(t.file),
                     t.loop, kFullVolume);
        return;
    }
    PlayFile(LanguageSoundPath("def_silence.wav"), true, kFullVolume);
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
            PlayFile(ringFile, true, profile.m_nVolumeRinger);
        }
        return;
    }
    m_pFrame->SetLoudspeakerRoute();
    PlayFile(ringFile, true, profile.m_nVolumeRinger);
    const std::string& name = m_sRemoteName[m_nCurrentSlot];
    std::string text = name.empty() ? theApp.GetString("idPromptCallFrom") + " " +
                                          theApp.GetString("idPromptInknownCaller")
                                    : TrimRight(theApp.GetString("idPromptCallFrom") + " " + name);
    m_pFrame->SetCallFromText(text);
    m_pFrame->ShowCallBalloon(text, kBalloonSeconds, profile.m_bNotificationBalloon,
                              profile.m_bNotificationVibration);
}
