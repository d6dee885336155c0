/*
 * Synthesises three short cue tones once, at construction, and plays each request through
 * PulseAudio on a stream of its own. play() scales a copy of the stored tone by the volume. While
 * the connection is not ready, it queues up to kMaxPending copies, which the state handler starts,
 * or drops, once the connection reports. The write callback feeds the samples and then asks for a
 * drain. Write failure, drain completion, stream failure or termination, connect failure and
 * destruction all end in finish(), which frees the Playback.
 */
#include "platform/linux/PulseSoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <pulse/pulseaudio.h>
#include <utility>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Edges ramp in and out so a cue never clicks.
constexpr double kRampSeconds = 0.002;

std::size_t toneIndex(SystemSound sound)
{
    return static_cast<std::size_t>(sound);
}

// Raised-cosine ramps over the first and last few milliseconds, then the peak scaled to 1.
void shapeEdgesAndNormalise(std::vector<float>& samples, int sampleRate)
{
    // Ramp length in samples, capped at half the buffer so the two ramps never overlap; at 44100
    // Hz it is 88 samples (0.002 × 44100 = 88.2, truncated).
    const std::size_t ramp = std::min(samples.size() / 2, std::size_t(kRampSeconds * sampleRate));
    for (std::size_t i = 0; i < ramp; ++i) {
        // Gain rises from 0 at i = 0 towards 1 at i = ramp; the same gain is applied mirrored at
        // the tail, so both ends fade.
        const float gain = float(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(ramp)));
        samples[i] *= gain;
        samples[samples.size() - 1 - i] *= gain;
    }
    // Also zeroes the end when ramp is 0 (a one-sample buffer), where the loop does nothing.
    if (!samples.empty())
        samples.back() = 0.0f;
    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    // Normalising after shaping makes the peak exactly 1, so play()'s volume is the peak
    // amplitude; an all-zero buffer is left alone rather than divided by zero.
    if (peak > 0.0f)
        for (float& s : samples)
            s /= peak;
}

} // namespace

std::vector<float> PulseSoundPlayer::synthesize(SystemSound sound, int sampleRate)
{
    std::vector<float> samples;
    // Rounds a duration to a sample count: 0.09 s at 44100 Hz gives 3969.
    const auto frames = [&](double seconds) { return std::size_t(std::lround(seconds * sampleRate)); };
    switch (sound) {
    case SystemSound::Tink: {
        // A small bell: a high partial and its octave, dying away quickly.
        samples.resize(frames(0.09));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = double(i) / sampleRate;
            const double decay = std::exp(-t / 0.02);
            samples[i] =
                float(decay * (std::sin(kTwoPi * 2637.0 * t) + 0.35 * std::sin(kTwoPi * 5274.0 * t)));
        }
        break;
    }
    case SystemSound::Pop: {
        // A bubble: the pitch falls from 900 Hz to 250 Hz while the sound fades.
        samples.resize(frames(0.08));
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = double(i) / sampleRate;
            // Starts at 900 Hz (250 + 650) and falls towards 250 Hz with a 15 ms time constant.
            const double frequency = 250.0 + 650.0 * std::exp(-t / 0.015);
            // Phase is accumulated sample by sample because the frequency changes; sin(2π·f·t)
            // with a moving f would sweep the pitch wrongly.
            phase += kTwoPi * frequency / sampleRate;
            samples[i] = float(std::exp(-t / 0.022) * std::sin(phase));
        }
        break;
    }
    case SystemSound::Funk: {
        // Two dull notes stepping down, with a few harmonics for a muted, hollow colour.
        const double note = 0.12;
        samples.resize(frames(2 * note));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = double(i) / sampleRate;
            // Time within the current note: the envelope restarts at 0.12 s.
            const double local = std::fmod(t, note);
            const double frequency = t < note ? 330.0 : 247.0;
            const double envelope = std::min(1.0, local / 0.005) * std::exp(-local / 0.06);
            // x uses the whole t, so the phase jumps where the note changes, but the envelope is 0
            // there (local = 0), which hides it.
            const double x = kTwoPi * frequency * t;
            samples[i] = float(envelope * (std::sin(x) + 0.3 * std::sin(2 * x) + 0.15 * std::sin(3 * x)));
        }
        break;
    }
    }
    shapeEdgesAndNormalise(samples, sampleRate);
    return samples;
}

// Owned by m_playing; its raw pointer is the streams' callback data and stays valid until finish()
// erases it.
struct PulseSoundPlayer::Playback {
    PulseSoundPlayer* owner = nullptr;
    pa_stream* stream = nullptr;
    std::vector<float> samples;
    std::size_t writtenBytes = 0;
    // Held until the drain ends: a playback finished before then (the player going) cancels it, or its
    // answer would reach a playback that is gone.
    pa_operation* drain = nullptr;
};

PulseSoundPlayer::PulseSoundPlayer() : m_connection("Quorbell")
{
    for (const SystemSound sound : {SystemSound::Tink, SystemSound::Pop, SystemSound::Funk})
        m_tones[toneIndex(sound)] = synthesize(sound);

    PulseConnection::Lock lock(m_connection);
    m_connection.setStateHandler([this](bool ready) {
        // Taking the queue before starting empties m_pending in either case, so a connection that
        // fails drops the queued cues.
        std::vector<std::vector<float>> pending = std::exchange(m_pending, {});
        if (ready)
            for (auto& samples : pending)
                startPlayback(std::move(samples));
    });
}

PulseSoundPlayer::~PulseSoundPlayer()
{
    PulseConnection::Lock lock(m_connection);
    // Cleared first so a late ready report cannot start playback on a player being destroyed;
    // finish() erases the front each round.
    m_connection.setStateHandler(nullptr);
    while (!m_playing.empty())
        finish(m_playing.front().get());
}

void PulseSoundPlayer::play(SystemSound sound, float volume)
{
    // NaN passes through std::clamp, so it is mapped to 0 (silent) explicitly.
    const float gain = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (gain <= 0.0f)
        return;
    std::vector<float> samples = m_tones[toneIndex(sound)];
    for (float& s : samples)
        s *= gain;

    PulseConnection::Lock lock(m_connection);
    if (!m_connection.connectingContext())
        return;
    if (m_connection.isReady())
        startPlayback(std::move(samples));
    else if (m_pending.size() < kMaxPending)
        m_pending.push_back(std::move(samples));
}

void PulseSoundPlayer::startPlayback(std::vector<float> samples)
{
    pa_context* context = m_connection.connectingContext();
    // Rechecked because this is also reached from the state handler.
    if (!context || !m_connection.isReady())
        return;
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, kSampleRate, 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pa_stream* stream = pa_stream_new_with_proplist(context, "cue", &sampleSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream)
        return;

    auto playback = std::make_unique<Playback>();
    playback->owner = this;
    playback->stream = stream;
    playback->samples = std::move(samples);
    Playback* raw = playback.get();
    m_playing.push_back(std::move(playback));

    pa_stream_set_write_callback(
        stream,
        [](pa_stream* s, std::size_t wanted, void* data) {
            auto* p = static_cast<Playback*>(data);
            const std::size_t total = p->samples.size() * sizeof(float);
            // With 15876 bytes (3969 floats) and 8192 wanted per call, writes 8192, then 7684,
            // then 0.
            const std::size_t chunk = std::min(wanted, total - p->writtenBytes);
            if (chunk > 0) {
                const auto* bytes = reinterpret_cast<const char*>(p->samples.data()) + p->writtenBytes;
                if (pa_stream_write(s, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                    p->owner->finish(p);
                    return;
                }
                p->writtenBytes += chunk;
            }
            // The drain is requested once, when every byte is written; later write callbacks see
            // it pending and skip this.
            if (p->writtenBytes == total && !p->drain) {
                p->drain = pa_stream_drain(
                    s,
                    [](pa_stream*, int, void* d) {
                        auto* drained = static_cast<Playback*>(d);
                        // Released before finish() so finish() does not cancel an operation that
                        // has already completed.
                        pa_operation_unref(std::exchange(drained->drain, nullptr));
                        drained->owner->finish(drained);
                    },
                    p);
                if (!p->drain)
                    p->owner->finish(p);
            }
        },
        raw);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* data) {
            const pa_stream_state_t state = pa_stream_get_state(s);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                static_cast<Playback*>(data)->owner->finish(static_cast<Playback*>(data));
        },
        raw);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        finish(raw);
}

void PulseSoundPlayer::finish(Playback* playback)
{
    const auto it = std::find_if(m_playing.begin(), m_playing.end(),
                                 [playback](const auto& p) { return p.get() == playback; });
    // Makes finish() a no-op for a Playback already erased; the pointer is compared only, never
    // dereferenced, until found.
    if (it == m_playing.end())
        return;
    pa_stream* stream = playback->stream;
    if (playback->drain) {
        pa_operation_cancel(playback->drain);
        pa_operation_unref(std::exchange(playback->drain, nullptr));
    }
    // Callbacks are cleared before the disconnect so its state change cannot re-enter finish() for
    // this Playback.
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    // Destroys the Playback and its samples, after the stream is released.
    m_playing.erase(it);
}
