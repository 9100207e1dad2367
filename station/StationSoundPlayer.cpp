/*
 * Plays a station sound file through the shared WAV player and traces a non-zero result instead of
 * reporting it to the caller.
 */
#include "StationSoundPlayer.h"

#include "ZarnApp.h"

void CStationSoundPlayer::Play(const std::string& path, bool loop, int volumePercent) {
    unsigned flags = CWaveFilePlayer::kAsync | CWaveFilePlayer::kStopCurrent;
    if (loop) flags |= CWaveFilePlayer::kLoop;
    int rc = m_player.PlayWithVolume(path.c_str(), flags, volumePercent);
    if (rc != 0) theApp.TraceF("CStationSoundPlayer::Play - %s not played (%d)", path.c_str(), rc);
}
