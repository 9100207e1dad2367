/*
 * Keeps one process-wide table of backend factories and builds audio backends from it. Lookups
 * work on a sorted copy taken under the table lock, so probes and factory calls run with the lock
 * free. Settings from the registry store, overlaid by the environment, form the configuration from
 * which the default backend is built on first request; that instance is then shared until a caller
 * replaces it.
 */
#include "AudioBackend.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "AudioBackendsBuiltin.h"
#include "DebugOut.h"
#include "RegistryStore.h"

namespace zarn::media {

namespace {

struct Table {
    std::mutex lock;  // guards everything below
    std::vector<BackendFactory> factories;
    bool builtinsRegistered = false;
    std::shared_ptr<IAudioBackend> current;
};

Table& TheTable() {
    static Table table;
    return table;
}

// Registers the built-in backends once; the caller holds no table lock.
void EnsureBuiltins() {
    {
        // The mutex is not recursive and registering a factory locks it again, so the flag is
        // claimed in this inner scope and the registrations follow once it has ended.
        std::lock_guard guard(TheTable().lock);
        if (TheTable().builtinsRegistered) return;
        TheTable().builtinsRegistered = true;
    }
    RegisterFileBackends();
    RegisterAlsaBackend();
}

std::vector<BackendFactory> Factories() {
    EnsureBuiltins();
    std::lock_guard guard(TheTable().lock);
    auto list = TheTable().factories;
    // Equal priorities keep their registration order: 0, 10, 10 becomes 10, 10, 0 with the two
    // tens as they were registered.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.priority > b.priority; });
    return list;
}

void Override(std::string& value, const char* variable) {
    const char* v = std::getenv(variable);
    // A variable that is set but empty counts as unset, so it cannot blank a stored setting.
    if (v && *v) value = v;
}

}  // namespace

void RegisterAudioBackend(BackendFactory factory) {
    std::lock_guard guard(TheTable().lock);
    auto& list = TheTable().factories;
    // A name occurs once in the table: registering it again replaces the old factory and puts the
    // new one behind others of equal priority.
    std::erase_if(list, [&](const auto& f) { return f.name == factory.name; });
    list.push_back(std::move(factory));
}

std::vector<std::string> AudioBackendNames() {
    std::vector<std::string> names;
    for (const auto& f : Factories()) names.push_back(f.name);
    return names;
}

std::shared_ptr<IAudioBackend> CreateAudioBackend(const BackendConfig& config) {
    auto factories = Factories();
    if (!config.name.empty()) {
        // Priority plays no part in a lookup by name, so a factory below 0 can be reached here. An
        // unknown name or a failed probe falls through to the choice by priority.
        auto it = std::find_if(factories.begin(), factories.end(),
                               [&](const auto& f) { return f.name == config.name; });
        if (it == factories.end())
            platform::DebugOut("audio: no backend named \"%s\"", config.name.c_str());
        else if (it->probe && !it->probe(config))
            platform::DebugOut("audio: backend \"%s\" cannot be used here", config.name.c_str());
        else
            return it->create(config);
    }
    for (const auto& f : factories) {
        if (f.priority < 0 || (f.probe && !f.probe(config))) continue;
        if (f.name == "null")
            platform::DebugOut("audio: no sound card found; using the null backend (silence)");
        return f.create(config);
    }
    BackendConfig fallback = config;
    fallback.name = "null";
    return CreateAudioBackend(fallback);
}

BackendConfig ConfiguredBackend() {
    BackendConfig config;
    auto store = platform::RegistryStore::Default();
    const platform::RegPath key{"SOFTWARE", "Quorel", "Voip"};
    const auto root = platform::RegRoot::LocalMachine;
    if (store && store->IsOpen()) {
        config.name = store->GetString(root, key, "AudioBackend").value_or("");
        config.device = store->GetString(root, key, "AudioDevice").value_or("");
        config.captureFile = store->GetString(root, key, "AudioCaptureFile").value_or("");
        config.playbackFile = store->GetString(root, key, "AudioPlaybackFile").value_or("");
        // The defaults repeat those of BackendConfig, so a missing value and a closed store give
        // the same echo path.
        config.echoDelayMs = store->GetDword(root, key, "EchoSimDelay").value_or(60);
        config.echoGainPercent = store->GetDword(root, key, "EchoSimGain").value_or(50);
    }
    Override(config.name, "ZARN_AUDIO_BACKEND");
    Override(config.device, "ZARN_AUDIO_DEVICE");
    Override(config.captureFile, "ZARN_AUDIO_CAPTURE_FILE");
    Override(config.playbackFile, "ZARN_AUDIO_PLAYBACK_FILE");
    return config;
}

std::shared_ptr<IAudioBackend> DefaultAudioBackend() {
    {
        std::lock_guard guard(TheTable().lock);
        if (TheTable().current) return TheTable().current;
    }
    // Chosen outside the lock: probing opens devices and registers built-ins.
    auto chosen = CreateAudioBackend(ConfiguredBackend());
    platform::DebugOut("audio: using the %s backend", chosen->Name());
    std::lock_guard guard(TheTable().lock);
    // Two threads may both have built a backend by now; the first one stored wins, and both
    // callers return that one.
    if (!TheTable().current) TheTable().current = chosen;
    return TheTable().current;
}

void SetDefaultAudioBackend(std::shared_ptr<IAudioBackend> backend) {
    std::lock_guard guard(TheTable().lock);
    TheTable().current = std::move(backend);
}

ScaledClock::ScaledClock(double speed) : m_speed(speed), m_origin(platform::Clock::now()) {}

platform::TimePoint ScaledClock::Now() const {
    auto real = platform::Clock::now();
    if (m_speed <= 0) return real;
    // At speed 4, 250 ms of real time after the origin reads as 1 s. The product is formed in
    // floating point so that fractional speeds keep their precision.
    auto elapsed = std::chrono::duration<double, std::nano>(real - m_origin) * m_speed;
    return m_origin + std::chrono::duration_cast<platform::Clock::duration>(elapsed);
}

}  // namespace zarn::media
