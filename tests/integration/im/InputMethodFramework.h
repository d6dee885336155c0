#pragma once

#include "platform/linux/LinuxInputMethodState.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

typedef struct _XDisplay Display;

// One input method framework with Chinese pinyin, as Debian installs it, started on the test display in the
// session of the im_session fixture (its bus, HOME and XDG folders) and stopped again: fcitx5 with its
// Chinese addons, or IBus with libpinyin and its panel. Targets started with targetEnvironment() talk to it
// through their toolkit's input method module.
class InputMethodFramework {
public:
    enum class Kind { fcitx5, ibus };

    explicit InputMethodFramework(Kind kind) : m_kind(kind) {}
    ~InputMethodFramework() { stop(); }
    InputMethodFramework(const InputMethodFramework&) = delete;
    InputMethodFramework& operator=(const InputMethodFramework&) = delete;

    Kind kind() const { return m_kind; }
    const char* name() const { return m_kind == Kind::fcitx5 ? "fcitx5" : "IBus"; }
    // Starts the framework and waits until it answers; empty once it runs, else why it could not start.
    QString start();
    void stop();

    // The environment of a target that types through this framework, on the accessibility bus.
    QProcessEnvironment targetEnvironment() const;
    // Switches pinyin on in the focused window of `processId` as a user does: fcitx5's trigger Ctrl+Space
    // pressed in the window, IBus's Super+Space (its engine is shared by every window) unless it is on
    // already. True once the framework says an input method is on there.
    bool switchPinyinOn(Display* display, qint64 processId);
    // What the framework's preedit shows while the user has typed "zhong" and not committed it.
    QString preeditOfZhong() const
    {
        return m_kind == Kind::fcitx5 ? QStringLiteral("zhong") : QStringLiteral("中");
    }
    LinuxInputMethodState& state() { return m_state; }

private:
    QString startFcitx();
    QString startIbus();
    QString answeredByThisOne(const QString& framework);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    Kind m_kind;
    QProcess m_process;
    QString m_pidFile;
    LinuxInputMethodState m_state;
};
