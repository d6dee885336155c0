#pragma once

#include "fakes/Guarded.h"
#include "platform/GlobalKeySource.h"

#include <optional>
#include <set>

// Delivers the key events a test hands it, on the test's thread, while started.
class FakeGlobalKeySource final : public GlobalKeySource, private Guarded {
public:
    Status start(Handler handler) override
    {
        std::lock_guard lock(m_mutex);
        if (m_startFailure)
            return Status::failure(*m_startFailure);
        m_handler = std::move(handler);
        return Status::success();
    }
    void stop() override { setGuarded(m_handler, nullptr); }
    bool isRunning() const override { return guarded(m_handler) != nullptr; }
    // Every key is on the keyboard but those made missing; nothing is known while not running.
    std::optional<bool> keyboardHasKey(std::uint16_t keyCode) const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_handler)
            return std::nullopt;
        return !m_missingKeys.contains(keyCode);
    }

    // A layout whose keys lack `keyCode` (or have it again); tell the monitor with a KeymapChanged event.
    void setKeyMissing(std::uint16_t keyCode, bool missing)
    {
        std::lock_guard lock(m_mutex);
        if (missing)
            m_missingKeys.insert(keyCode);
        else
            m_missingKeys.erase(keyCode);
    }

    // While set, start() fails with this reason.
    void setStartFailure(std::optional<QString> reason) { setGuarded(m_startFailure, std::move(reason)); }
    // Passes the event to the handler; false (and nothing delivered) when not running.
    bool deliver(const KeyEvent& event)
    {
        const Handler handler = guarded(m_handler);
        if (handler)
            handler(event);
        return handler != nullptr;
    }

private:
    Handler m_handler;
    std::optional<QString> m_startFailure;
    std::set<std::uint16_t> m_missingKeys;
};
