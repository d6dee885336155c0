#pragma once

#include "core/AppState.h"
#include "core/KeychainHelper.h"
#include "fakes/FakeAudioCapture.h"
#include "fakes/FakeAudioOutput.h"
#include "fakes/FakeHotKeyRegistrar.h"
#include "fakes/FakeLocalKeyCapture.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeSoundPlayer.h"
#include "fakes/FakeSystemSpeechRecognizer.h"
#include "model/AudioLevelBus.h"
#include "sim/SimDesktop.h"
#include "sim/SimServices.h"
#include "sim/SimSetup.h"
#include "support/QtSpeaksChinese.h"
#include "support/TempDataFolder.h"
#include "support/VirtualScheduler.h"
#include "system/SyntheticKeyLedger.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class StreamingASREngine;

// One simulated desktop with the real dictation path running on it: AppState with its speech engine,
// polishing engine, lexicon, key monitor, context injector and live typing, over the desktop model and the
// scripted services, all on virtual time. The user's actions move it; after each one it runs until nothing
// moves and checks what the user relies on. Every action and what the app showed in answer is written to a
// trace, and every broken promise to the list of violations, each with the time it was seen.
class SimWorld {
public:
    explicit SimWorld(SimSetup setup);
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // --- the user ---
    void pressTrigger();
    void releaseTrigger();
    // The trigger pressed and let go after `holdMs`, the clock moving meanwhile.
    void tapTrigger(int holdMs);
    void speak(int ms);
    void pause(int ms);
    void escape();
    // The tray menu's "手动开始/结束试音".
    void trayToggle();
    void userTypes(const QString& letters);
    void userBackspace();
    void userControlChord(QChar letter);
    void holdControl(bool down);
    // Moves the keyboard focus to window `index` (0-based in the setup), or away from every window (-1).
    void focusWindow(int index);
    // The user copies in another application; the owner may be slow (answerMs to hand over), dying or huge.
    void userCopies(SimDesktop::OwnerKind owner, int answerMs);
    // The user opens a composition in the focused window's input method (letters not yet committed).
    void userComposes(const QString& pinyin);
    void loseSoundServer();
    void bringSoundServerBack();
    void switchLiveTyping(bool on);

    // Lets every dictation end and every delayed check run, then checks the end state.
    void finish();

    const QStringList& violations() const { return m_violations; }
    QString trace() const { return m_trace.join(u'\n'); }

    const SimSetup& setup() const { return m_setup; }
    AppState& state() { return *m_state; }
    SimDesktop& desktop() { return m_desktop; }

private:
    struct Dictation {
        int id = 0;
        Duration shownAt{};
        int home = 0; // the window in front when it began
        QString homeApp;
        bool heardVoice = false;
        bool userKeysInHome = false;
        bool focusLeft = false;
        bool userCopied = false;
        qsizetype historyBefore = 0;
        std::optional<Duration> stopAt;
        int stops = 0; // how often its recording was seen to stop (a press may take a stop back)
        // The app ended its recording, which the pill had shown for a while: the user's next press is the
        // stop the user meant, and may do nothing.
        bool endedByAppAfterShown = false;
        std::optional<Duration> endAt;
        QString endPhase;
        QList<Notice> notices; // what the app says this dictation raised, at its end
        bool restoreChecked = false;
        bool learnedAfter = false;
        bool cancelled = false; // the user cancelled it (the cancel sound played)
        bool finishing = false; // its finish began
        bool finishEnded = false;
        // What the app showed and kept the moment it ended.
        QString endBanner;
        bool noticesTaken = false;
        std::optional<DictationRecord> record;
    };

    // Time passes: audio is fed while the microphone runs, and the app settles at every due timer.
    void advance(Duration by);
    void feedAudio(Duration length);
    void keyBesideTheTrigger();
    void settle();
    // Reads what the app shows after an action, notes it in the trace and checks what holds at every step.
    void observe(const QString& action);
    void checkDesktopEvents();
    void dictationStarted();
    void noteEnd(Dictation& dictation);
    void attributeAppKeys();
    void checkEndedDictation(Dictation& dictation);
    void checkRestore(Dictation& dictation);
    void violation(const QString& what);
    QString phaseText() const;
    Duration now() const { return m_scheduler.elapsed(); }
    Dictation* current();
    // A trigger press as the user sees it: what it did, and whether it did anything visible.
    struct Look {
        PipelinePhase phase;
        QString banner;
        qsizetype sounds = 0;
        quint64 changes = 0; // visible changes counted so far
        int dictation = 0;   // the dictation shown, and whether it had been stopped
        bool stopped = false;
        int stops = 0;
        bool endedByAppAfterShown = false;
    };
    Look look() const;
    // A press is judged once its effect had time to show: a stop shows after the tail pause.
    void judgePress(const Look& before, const QString& what);
    // The recording stopped without the user's hand: noted when the pill had shown it for a while.
    void noteStopByApp(Dictation& dictation);
    void judgePendingPresses();
    struct PendingPress {
        QString what;
        Duration deadline{};
        bool wasListening = false; // the pill showed listening and the dictation had not been stopped yet
        int dictation = 0;
        quint64 changesBefore = 0;
        int stopsBefore = 0;
        bool mayDoNothing = false; // the stop the user meant for a recording the app ended
        bool countsAsPress = true; // a release of a held trigger is judged for its stop only
    };
    Duration endBound() const;

    SimSetup m_setup;
    // In memory where the machine has it: every dictation saves the history.
    // Qt words its own errors in Chinese, as it does for the app's users.
    QtSpeaksChinese m_qtChinese;
    TempDataFolder m_data{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                    : QDir::tempPath()};
    QTemporaryDir m_settingsDir;
    QSettings m_defaults;
    VirtualScheduler m_scheduler;
    FakeSecretStore m_secrets;
    KeychainHelper m_keychain;
    AudioLevelBus m_levelBus;
    SimDesktop m_desktop;
    FakePermissions m_permissions;
    FakeSoundPlayer m_sounds;
    FakeAudioOutput m_audioOutput;
    FakeHotKeyRegistrar m_hotKeys;
    FakeLocalKeyCapture m_localKeys;
    SyntheticKeyLedger m_ledger{m_scheduler.clock()};
    FakeAudioCapture m_capture;
    FakeSystemSpeechRecognizer m_recognizer;
    std::unique_ptr<SimServices> m_services;
    StreamingASREngine* m_engine = nullptr;
    std::unique_ptr<AppState> m_state;
    QList<int> m_windowIds;

    bool m_speaking = false;
    Duration m_audioFedUntil{};
    std::vector<float> m_toneTable;
    float m_toneAmplitude = -1;
    size_t m_tonePosition = 0;
    PipelinePhase m_lastPhase;
    PipelinePhase m_lastEmittedPhase;
    QString m_lastBanner;
    qsizetype m_soundsSeen = 0;
    size_t m_eventsSeen = 0;
    QStringList m_leaksSeen;
    // What the user last put on the clipboard, which every dictation must give back.
    ClipboardSnapshot m_userClipboard;
    QString m_lastExchange;
    QString m_lastSessionState;
    std::vector<Dictation> m_dictations;
    std::deque<int> m_finishes; // dictations whose finish runs, oldest first
    int m_invisiblePressesInARow = 0;
    bool m_userPresses = false; // a press, release or click of the user is under way
    int m_pressesSinceAppEnd = 0;
    std::vector<PendingPress> m_pendingPresses;
    // Everything the user can see change: the pill, the banner, a sound.
    quint64 m_visibleChanges = 0;
    int m_copies = 0;
    // In hold-to-talk, the dictation the held trigger's press began (its release is that one's stop).
    int m_heldTriggerDictation = 0;
    QStringList m_trace;
    QStringList m_violations;
};
