/*
 * Plays a microphone for tests. start() installs the handler and fixes the running rate from the
 * current source; feed() hands the test's samples to it buffer by buffer; stop() and loseSource()
 * clear both. The handler lives behind a shared pointer, so feed() can call it without holding
 * m_mutex.
 */
#include "fakes/FakeAudioCapture.h"

#include <algorithm>

Status FakeAudioCapture::start(BufferHandler handler)
{
    std::lock_guard lock(m_mutex);
    // Checked in this order: running, no source, scripted failure. Only a start that passes all
    // three counts in startCount().
    if (m_handler)
        return Status::failure(QStringLiteral("capture already running"));
    if (!m_sourceRate)
        return Status::failure(QStringLiteral("no audio source"));
    if (m_startFailure)
        return Status::failure(*m_startFailure);
    ++m_starts;
    m_handler = std::make_shared<const BufferHandler>(std::move(handler));
    m_runningRate = *m_sourceRate;
    return Status::success();
}

void FakeAudioCapture::stop()
{
    std::lock_guard lock(m_mutex);
    m_handler.reset();
    m_runningRate = 0;
}

int FakeAudioCapture::feed(const std::vector<float>& samples)
{
    int buffers = 0;
    for (std::size_t offset = 0; offset < samples.size(); offset += kFramesPerBuffer) {
        // Looked up per buffer: a handler that stops the capture gets nothing more.
        const std::shared_ptr<const BufferHandler> handler = guarded(m_handler);
        if (!handler)
            break;
        // Full buffers, then whatever remains in the last one.
        const std::size_t length = std::min<std::size_t>(kFramesPerBuffer, samples.size() - offset);
        (*handler)(std::span<const float>(samples.data() + offset, length));
        ++buffers;
    }
    return buffers;
}

void FakeAudioCapture::loseSource()
{
    std::function<void()> changed;
    {
        std::lock_guard lock(m_mutex);
        m_handler.reset();
        m_runningRate = 0;
        m_sourceRate.reset();
        // Copied under the lock and called after its release, so the handler may call back into
        // this capture without deadlocking.
        changed = m_sourceChanged;
    }
    if (changed)
        changed();
}
