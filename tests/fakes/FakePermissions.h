#pragma once

#include "platform/Permissions.h"

#include <atomic>
#include <optional>

// A microphone and a speech-recognition permission the test sets (speech starts undetermined; the desktop's
// backend always grants it). No test answers a permission request, so none ever completes. The accessibility
// settings open unless the test sets a reason they cannot (asked on the main thread).
class FakePermissions final : public Permissions {
public:
    AuthorizationStatus microphoneStatus() override { return m_microphone; }
    AuthorizationStatus refreshMicrophoneStatus() override
    {
        if (onRefresh)
            onRefresh();
        return microphoneStatus();
    }
    void requestMicrophoneAccess(std::function<void(bool granted)>) override {}
    AuthorizationStatus speechRecognitionStatus() override { return m_speech; }
    void requestSpeechRecognition(std::function<void(AuthorizationStatus)>) override {}
    Status openAccessibilitySettings() override
    {
        return m_settingsFailure ? Status::failure(*m_settingsFailure) : Status::success();
    }

    void setMicrophoneStatus(AuthorizationStatus status) { m_microphone = status; }
    void setSpeechRecognitionStatus(AuthorizationStatus status) { m_speech = status; }
    void setSettingsFailure(std::optional<QString> reason) { m_settingsFailure = std::move(reason); }
    // Runs at each look at the desktop (off the main thread); set it before the look can start.
    std::function<void()> onRefresh;

private:
    // Read by the status query, which may come from another thread.
    std::atomic<AuthorizationStatus> m_microphone = AuthorizationStatus::NotDetermined;
    std::atomic<AuthorizationStatus> m_speech = AuthorizationStatus::NotDetermined;
    std::optional<QString> m_settingsFailure;
};
