#pragma once

#include "fakes/Guarded.h"
#include "platform/InputMethodState.h"

// An input method framework whose answer the test scripts: off until told otherwise. Counts the questions.
class FakeInputMethodState final : public InputMethodState, private Guarded {
public:
    InputMethodStatus focusedWindow(qint64) override
    {
        std::lock_guard lock(m_mutex);
        ++m_queries;
        return m_status;
    }

    void setStatus(InputMethodStatus status) { setGuarded(m_status, std::move(status)); }
    // Pinyin switched on in the window, with or without the user's unfinished composition.
    void setPinyinOn(InputMethodStatus::Composition composition = InputMethodStatus::Composition::none)
    {
        setStatus({InputMethodStatus::Activity::on, composition, QStringLiteral("fcitx5")});
    }
    int queries() const { return guarded(m_queries); }

private:
    InputMethodStatus m_status;
    int m_queries = 0;
};
