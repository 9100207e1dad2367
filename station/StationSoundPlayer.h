#pragma once
// The station's sounds played through the application's WAV player: each
// file plays asynchronously and interrupts the sound before it.
#include <string>

#include "StationHost.h"
#include "WaveFilePlayer.h"

class CStationSoundPlayer final : public IStationSounds {
public:
    explicit CStationSoundPlayer(CWaveFilePlayer& player) : m_player(player) {}

    void Play(const std::string& path, bool loop, int volumePercent) override;
    bool IsPlaying() override { return m_player.IsPlaying(); }
    void Stop() override { m_player.Stop(); }

private:
    CWaveFilePlayer& m_player;  // the program's one player, owned by the phone view
};
