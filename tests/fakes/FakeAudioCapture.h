#pragma once

#include "fakes/Guarded.h"
#include "platform/AudioCapture.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// A microphone whose source and audio the test supplies. Buffers are delivered on the test's thread.
class FakeAudioCapture final : public AudioCapture, private Guarded {
public:
    std::optional<int> defaultSourceSampleRate() override { return guarded(m_sourceRate); }
    std::optional<int> lastSeenSourceSampleRate() const override { return guarded(m_sourceRate).value_or(0); }
    Status start(BufferHandler handler) override;
    void stop() override;
    bool isRunning() const override { return guarded(m_handler) != nullptr; }
    int sampleRate() const override { return guarded(m_runningRate); }
    // Called by loseSource(), as the real capture calls it when the source goes away.
    void setSourceChangedHandler(std::function<void()> handler) override
    {
        setGuarded(m_sourceChanged, std::move(handler));
    }

    // The default source's rate; nullopt: no source. A change does not reach a running stream.
    void setSource(std::optional<int> sampleRate) { setGuarded(m_sourceRate, sampleRate); }
    // While set, every start fails with this reason, as when the sound server refuses the stream.
    void setStartFailure(std::optional<QString> reason) { setGuarded(m_startFailure, std::move(reason)); }

    // Delivers the samples in pieces of kFramesPerBuffer (the last one may be shorter). Returns the number of
    // buffers delivered: 0 when not running.
    int feed(const std::vector<float>& samples);
    int startCount() const { return guarded(m_starts); }
    // The sound server goes away: a running stream ends, there is no source until setSource(), and the
    // source-changed handler is told.
    void loseSource();

private:
    std::optional<int> m_sourceRate = 48000;
    std::optional<QString> m_startFailure;
    // Shared, so feeding a buffer copies a pointer rather than the handler (the engine's benchmark counts
    // allocations per buffer).
    std::shared_ptr<const BufferHandler> m_handler;
    int m_runningRate = 0;
    int m_starts = 0;
    std::function<void()> m_sourceChanged;
};
