#pragma once

#include <QString>

// Outcome of an operation that can fail in ordinary use: ok, failed with a reason, or refused for now.
struct [[nodiscard]] Status {
    bool ok = true;
    QString error;
    // Refused for the moment and nothing done: the same call may succeed once the cause has passed (the user
    // lets go of a key).
    bool retryLater = false;

    static Status success() { return {}; }
    static Status failure(QString reason) { return {false, std::move(reason)}; }
    static Status later(QString reason) { return {false, std::move(reason), true}; }
    explicit operator bool() const { return ok; }
};
