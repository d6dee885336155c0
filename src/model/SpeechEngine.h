#pragma once

#include "model/Models.h"
#include "util/AppError.h"
#include "util/Scheduler.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What one dictation produced: the transcript and how long the user spoke.
struct SpeechTranscript {
    QString text;
    double durationSeconds = 0;
    // Voice was heard in the recording: an empty text then is a failure to recognise, not silence.
    bool heardVoice = false;
    // The cloud recogniser failed at the finish and nothing stood in for it.
    struct CloudFailure {
        QString reason;            // the service's failure, as the user reads it
        bool noLocalModel = false; // no local model was there to take over
        bool operator==(const CloudFailure&) const = default;
    };
    std::optional<CloudFailure> cloudFailure = std::nullopt;
    // The text is the last one streamed, without the service's final answer: why it may be incomplete.
    std::optional<QString> mayBeIncomplete = std::nullopt;
};

// The speech engine as the application state drives it. The real engine captures the microphone and runs the
// cloud or local recognizers; tests script one. Everything here is called on the main thread, and every
// callback is delivered on the main thread.
class SpeechEngine {
public:
    struct Settings {
        ASRProviderOption asrProvider = ASRProviderOption::volcSeedASR;
        QString volcSpeechAPIKey;
        QString openAIASRBaseURL;
        QString openAIASRModel;
        QString openAIASRAPIKey;
        bool enableWhisperAGC = true;
    };

    virtual ~SpeechEngine() = default;

    // Settings are pushed whole whenever a setting or key changes.
    virtual void applySettings(const Settings& settings) = 0;

    // Callbacks, set once by the application state.
    std::function<void()> onModelReady;
    std::function<void(const QString& text, bool settled)> onPartialResult;
    // A session could not start, or cloud transcription failed; the user sees the error's description.
    std::function<void(const AppError& error)> onError;
    std::function<void(const QString& reason)> onCloudFailoverNotice;
    // The cloud recogniser failed during a dictation and no local model can take over: the recording should
    // end now. What the cloud streamed before is still the session's transcript.
    std::function<void(const QString& reason)> onCloudRecognitionFailed;
    // The microphone stopped in the middle of a session (the sound server went away, the device was
    // removed); what was recorded until then is kept for the finish.
    std::function<void(const QString& reason)> onCaptureLost;
    // A local model that was found on disk could not be loaded (also reported through onError).
    std::function<void(const QString& reason)> onModelLoadFailed;
    // The first buffer of microphone audio after a microphone warm-up or a start reached the engine at `at`.
    std::function<void(MonotonicTime at)> onFirstAudio;

    virtual bool isMicrophoneAuthorized() const = 0;
    virtual bool isSpeechAuthorized() const = 0;
    // Answers (microphone granted, speech recognition granted) later, on the main thread.
    virtual void requestPermissions(std::function<void(bool microphone, bool speech)> completion) = 0;
    // A local model is on disk.
    virtual bool hasLocalModel() const = 0;

    virtual void warmUp(const QString& localeIdentifier) = 0;
    virtual void prewarmCloudSocketIfReady() = 0;
    virtual void prewarmHotMicAsync() = 0;
    // A dictation was asked for whose session begins later (once the front window is read, or the last
    // dictation delivered): the microphone opens now and keeps everything it hears for the next session's
    // start, so what the user says from the press on is not lost.
    virtual void holdAudioForNextSession() = 0;
    // That dictation was stopped before it began: what was kept for it stays, and nothing more is added
    // until the next holdAudioForNextSession().
    virtual void closeHeldAudio() = 0;
    // That dictation was cancelled before it began: what was kept for it goes.
    virtual void releaseHeldAudio() = 0;
    virtual void reloadSenseVoiceModelAsync() = 0;
    // One handshake with the engine's Seed-ASR service: the round trip in whole milliseconds, or the error.
    virtual QCoro::Task<Result<qint64>> probeSeedASRHandshake(QString apiKey, QString resourceID) = 0;

    virtual void startStreamingAsync(const QString& localeIdentifier, const QStringList& contextualStrings,
                                     const QStringList& dialogContext) = 0;
    virtual QCoro::Task<SpeechTranscript> finishStreaming() = 0;
    virtual void cancel() = 0;

    virtual bool isUsingSenseVoice() const = 0;
    virtual bool isFullPrecisionFP32() const = 0;
    virtual bool activeSessionUsesCloudSeedASR() const = 0;
    virtual bool activeSessionUsesOpenAIASR() const = 0;
    // The current session's recording began: the microphone was taken for it. A session that failed before
    // (no recogniser, no microphone) never recorded anything.
    virtual bool activeSessionBeganRecording() const = 0;
};
