#pragma once

#include "platform/InputMethodState.h"

#include <QByteArray>
#include <QDBusConnection>
#include <chrono>
#include <mutex>
#include <optional>

// The focused window's input method, from the frameworks themselves: fcitx5's controller on the session bus
// says whether the focused input context has an input method switched on; IBus, on its own bus, names the
// focused context and the engine in use (a plain keyboard layout is "xkb:…"); another XIM server shows in the
// target's XMODIFIERS and the root window's XIM_SERVERS, and cannot be asked (unknown). Which framework the
// target talks to comes from its environment (GTK_IM_MODULE, QT_IM_MODULE, XMODIFIERS) where it can be read.
// Neither framework says whether the user is composing, so with one on the composition is unknown.
//
// Every bus call has a short time-out; a framework that does not answer in time makes the answer unknown.
// Any thread.
class LinuxInputMethodState final : public InputMethodState {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{500};

    // `displayName` is the X display whose IBus bus and XIM servers are looked at; $DISPLAY when empty.
    explicit LinuxInputMethodState(QByteArray displayName = {});
    ~LinuxInputMethodState() override;

    InputMethodStatus focusedWindow(qint64 processId) override;

private:
    struct TargetEnvironment;

    // nullopt when fcitx5 does not run; its answer otherwise.
    std::optional<InputMethodStatus> askFcitx(bool targetNamesIt);
    std::optional<InputMethodStatus> askIbus(const TargetEnvironment& environment);
    std::optional<QDBusConnection> ibusBus(const QByteArray& address);
    // The bus address IBus publishes for this display; empty when none.
    QByteArray ibusAddressFile() const;
    bool ximServerRuns(const QByteArray& name) const;

    QByteArray m_displayName;
    std::mutex m_mutex; // guards the IBus connection
    QByteArray m_ibusAddress;
    QString m_ibusConnectionName;
};
