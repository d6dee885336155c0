#pragma once

#include "audio/SeedASRTestServer.h"
#include "sim/SimSetup.h"
#include "support/ScriptedHttpServer.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

// The speech and chat services of a scenario, on real local sockets: the Seed-ASR service, and one HTTP
// server for the transcription uploads, the chat model and its warm-up. Each answers as the setup scripts it
// for the n-th dictation. The services hear what the user says from the audio itself: the voice is a tone,
// and so many milliseconds of it make one more character of the script. Audio that sounds like the room after
// the end of a recording (another tone) is noted, since none of it may ever be sent.
class SimServices final : public QObject {
public:
    // What the user says, one character per kMsPerCharacter of voice.
    static inline const QString kScript =
        QStringLiteral("今天天气很好，我们去公园散步吧。明天再说，好不好？");
    static constexpr int kMsPerCharacter = 250;
    // Tones of the simulation: speech, and the room heard by a microphone left open.
    static constexpr double kVoiceHz = 400;
    static constexpr double kRoomHz = 1500;
    // What the user says while no dictation listens (to someone in the room): no service may ever hear it.
    static constexpr double kAsideHz = 900;
    // A session may open with the hot microphone's lead-in of what came just before its start: the room there
    // is no leak.
    static constexpr int kLeadInMs = 400;

    SimServices(Scheduler& scheduler, const SimSetup& setup);
    ~SimServices() override;

    QUrl seedUrl() const { return m_seed.url(); }
    QUrl seedWarmUpUrl() const { return m_seedWarmUp.baseUrl(); }
    QString httpBase() const; // ".../v1"

    // The dictation the next Seed session and HTTP request belong to (the n-th start of a session).
    void setDictation(int dictation) { m_dictation = dictation; }

    // The transcript the services would give for `voiceMs` of voice.
    static QString transcriptFor(int voiceMs);
    // The polished text the chat service answers for a transcript.
    static QString polishedFor(const QString& raw);

    // Room audio that reached a service after speech in the same session.
    const QStringList& leaks() const { return m_leaks; }
    // Whether the app's side of every connection to the services has taken in all that was sent to it, and
    // every request the app began has reached the HTTP server.
    bool networkCaughtUp() const;
    // Audio frames the Seed service has received, over all sessions.
    int seedAudioFrames() const;
    // A short account of what the services saw, for the trace.
    QString lastExchange() const { return m_lastExchange; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScriptedHttpServer::Reply chatReply(const ScriptedHttpServer::Request& request, int index);
    ScriptedHttpServer::Reply uploadReply(const ScriptedHttpServer::Request& request, int index);
    void onSeedFrame(SeedASRTestServer::Connection& connection, const SeedASRTestServer::ClientFrame& frame);
    template <typename T> T behaviourFor(const QList<T>& list) const
    {
        return list.isEmpty() ? T{} : list.at(m_dictation % list.size());
    }

    struct SeedSession {
        int dictation = 0;
        SimSetup::Seed behaviour = SimSetup::Seed::answers;
        int voiceMs = 0;
        int framesSinceVoice = 0;
        int audioFrames = 0;
        qint64 audioMs = 0;
        bool heardVoice = false;
        bool failed = false;
        QString lastSent;
    };
    struct Tracked {
        QPointer<QObject> reply;
        bool whole = false; // constructed: it can be looked at
    };

    Scheduler& m_scheduler;
    const SimSetup& m_setup;
    SeedASRTestServer m_seed;
    ScriptedHttpServer m_http;
    ScriptedHttpServer m_seedWarmUp;
    int m_dictation = 0;
    std::map<int, SeedSession> m_sessions; // by connection index
    QStringList m_leaks;
    QString m_lastExchange;
    std::vector<std::shared_ptr<Tracked>> m_tracked;
};

// Voice and room in 16-bit PCM, by how often the wave crosses zero: milliseconds of each.
struct HeardAudio {
    int voiceMs = 0;
    int roomMs = 0;
    int asideMs = 0;
};
HeardAudio hearPcm16(const QByteArray& pcm, int sampleRate);
