#pragma once

#include <QString>

// What the input method framework (fcitx5, IBus, an XIM server) does with the keys of the window that has the
// keyboard focus. An input method that is on turns letters, digits, punctuation and space into candidates
// and commits; while the user has an unfinished composition (a preedit), any key may commit or change it.
struct InputMethodStatus {
    enum class Activity {
        off,     // no input method takes the window's keys
        on,      // one is switched on in the window (a composing engine, not a plain layout)
        unknown, // one may be: a framework runs but cannot tell
    };
    enum class Composition {
        none,    // nothing is being composed
        open,    // the user has typed something the input method has not committed yet
        unknown, // the framework does not tell
    };

    Activity activity = Activity::off;
    Composition composition = Composition::none;
    QString framework; // "fcitx5", "IBus", "XIM"; empty when none was found (for logs)

    bool operator==(const InputMethodStatus&) const = default;
};

// Asks the desktop's input method framework about the focused window. Callers use it to keep keys an input
// method would take away from it.
class InputMethodState {
public:
    virtual ~InputMethodState() = default;

    // The framework's view of the focused window, which belongs to the process `processId` (0 when the
    // window does not tell). Asks other processes with short time-outs, so it may block briefly: never on
    // the main thread. Any thread.
    virtual InputMethodStatus focusedWindow(qint64 processId) = 0;
};
