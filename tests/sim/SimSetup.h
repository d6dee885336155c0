#pragma once

#include "sim/SimDesktop.h"

#include <QList>
#include <QString>
#include <ostream>

// What a simulated scenario starts with: the user's settings, the desktop, and how the services behave. The
// services' behaviour is a list per service; the n-th dictation meets the n-th entry (the list repeats).
struct SimSetup {
    enum class Engine { seed, openAI, local };
    enum class Polish { verbatim, model, modelWithoutKey };

    // How the Seed-ASR service treats one session.
    enum class Seed {
        answers,       // interim text as the voice comes, the final answer to the last packet
        refusesKey,    // the handshake is answered 401
        unavailable,   // the handshake is answered 503
        errorMidway,   // an error frame after some audio
        closes1011,    // a 1011 close after some audio
        slowFirstText, // the first interim text only after a while
        finalLate,     // the final answer after the client stopped waiting
        finalBroken,   // the final answer is a damaged frame
        hangs,         // accepts, never answers anything
    };
    // How the OpenAI-compatible transcription service treats one upload.
    enum class Upload { answers, serverError, unavailable, hangs, pageInstead };
    // How the chat service treats one polish request.
    enum class Chat {
        streams,
        failsAtOnce,
        unauthorized,
        cutMidway,
        slowFirstToken,
        hangs,
        onlyDone,
        emptyPieces
    };
    // What the user's clipboard holds when the scenario begins.
    enum class Clip { empty, text, imageAndText, secret };

    struct WindowSetup {
        SimDesktop::WindowKind kind = SimDesktop::WindowKind::editor;
        SimDesktop::InputMethod inputMethod = SimDesktop::InputMethod::none;
        bool listContinuation = false;
        int pasteDelayMs = 0;
        QString initialText; // the user's text already in the field
    };

    Engine engine = Engine::seed;
    bool speechKey = true;
    bool localModel = false;
    bool liveTyping = false;
    bool holdToTalk = false;
    Polish polish = Polish::verbatim;
    bool autoMute = false;
    bool userKeysThroughXTest = false;
    bool clipboardManager = false;
    // Nothing listens where the cloud services are configured: every connection is refused.
    bool servicesDown = false;
    Clip clipboard = Clip::text;
    QList<WindowSetup> windows{WindowSetup{}, WindowSetup{}};

    QList<Seed> seed{Seed::answers};
    QList<Upload> upload{Upload::answers};
    QList<Chat> chat{Chat::streams};
};

const char* name(SimSetup::Engine engine);
const char* name(SimSetup::Polish polish);
const char* name(SimSetup::Seed behaviour);
const char* name(SimSetup::Upload behaviour);
const char* name(SimSetup::Chat behaviour);
const char* name(SimSetup::Clip clip);
const char* name(SimDesktop::WindowKind kind);
const char* name(SimDesktop::InputMethod method);
void showSetup(const SimSetup& setup, std::ostream& out);
