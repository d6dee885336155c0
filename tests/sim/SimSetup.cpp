/*
 * Turns a SimSetup into text for the scenario trace. Each `name` overload maps one enum value to a
 * fixed phrase. `showSetup` writes the settings on one line, then one line each for the windows
 * and for the Seed-ASR, upload and chat behaviour lists. `showList` joins those lists by calling
 * the `name` overload for the list's element type.
 */
#include "sim/SimSetup.h"

const char* name(SimSetup::Engine engine)
{
    switch (engine) {
    case SimSetup::Engine::seed:
        return "Seed-ASR";
    case SimSetup::Engine::openAI:
        return "OpenAI-compatible upload";
    case SimSetup::Engine::local:
        return "local model";
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer,
    // since every listed case returns; the same holds for each `name` below.
    return "?";
}

const char* name(SimSetup::Polish polish)
{
    switch (polish) {
    case SimSetup::Polish::verbatim:
        return "verbatim (no model)";
    case SimSetup::Polish::model:
        return "model";
    case SimSetup::Polish::modelWithoutKey:
        return "model without a key";
    }
    return "?";
}

const char* name(SimSetup::Seed behaviour)
{
    switch (behaviour) {
    case SimSetup::Seed::answers:
        return "answers";
    case SimSetup::Seed::refusesKey:
        return "refuses the key";
    case SimSetup::Seed::unavailable:
        return "unavailable";
    case SimSetup::Seed::errorMidway:
        return "error frame midway";
    case SimSetup::Seed::closes1011:
        return "1011 close midway";
    case SimSetup::Seed::slowFirstText:
        return "slow first text";
    case SimSetup::Seed::finalLate:
        return "final late";
    case SimSetup::Seed::finalBroken:
        return "final broken";
    case SimSetup::Seed::hangs:
        return "hangs";
    }
    return "?";
}

const char* name(SimSetup::Upload behaviour)
{
    switch (behaviour) {
    case SimSetup::Upload::answers:
        return "answers";
    case SimSetup::Upload::serverError:
        return "HTTP 500";
    case SimSetup::Upload::unavailable:
        return "HTTP 503";
    case SimSetup::Upload::hangs:
        return "hangs";
    case SimSetup::Upload::pageInstead:
        return "200 with a page";
    }
    return "?";
}

const char* name(SimSetup::Chat behaviour)
{
    switch (behaviour) {
    case SimSetup::Chat::streams:
        return "streams";
    case SimSetup::Chat::failsAtOnce:
        return "HTTP 500 at once";
    case SimSetup::Chat::unauthorized:
        return "HTTP 401";
    case SimSetup::Chat::cutMidway:
        return "cut midway";
    case SimSetup::Chat::slowFirstToken:
        return "slow first token";
    case SimSetup::Chat::hangs:
        return "hangs";
    case SimSetup::Chat::onlyDone:
        return "only [DONE]";
    case SimSetup::Chat::emptyPieces:
        return "empty pieces";
    }
    return "?";
}

const char* name(SimSetup::Clip clip)
{
    switch (clip) {
    case SimSetup::Clip::empty:
        return "empty";
    case SimSetup::Clip::text:
        return "text";
    case SimSetup::Clip::imageAndText:
        return "image and text";
    case SimSetup::Clip::secret:
        return "a password (marked secret)";
    }
    return "?";
}

const char* name(SimDesktop::WindowKind kind)
{
    switch (kind) {
    case SimDesktop::WindowKind::editor:
        return "editor";
    case SimDesktop::WindowKind::terminal:
        return "terminal";
    case SimDesktop::WindowKind::xterm:
        return "xterm";
    case SimDesktop::WindowKind::button:
        return "button";
    }
    return "?";
}

const char* name(SimDesktop::InputMethod method)
{
    switch (method) {
    case SimDesktop::InputMethod::none:
        // Empty, and the other phrases begin with a space, because `showSetup` writes this
        // straight after the window kind: "editor" plus nothing, or "editor with a composing input
        // method".
        return "";
    case SimDesktop::InputMethod::composing:
        return " with a composing input method";
    case SimDesktop::InputMethod::swallowing:
        return " with an input method that swallows keys while composing";
    }
    return "?";
}

namespace {
// Writes the names separated by ", " with no separator before the first; an empty list writes
// nothing. Only element types with a `name` overload compile here.
template <typename T> void showList(std::ostream& out, const QList<T>& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        out << (i ? ", " : "") << name(list.at(i));
}
} // namespace

void showSetup(const SimSetup& setup, std::ostream& out)
{
    // Most flags add a phrase only when set; `speechKey` adds one only when false, and
    // `liveTyping` and `holdToTalk` always pick one of two phrases.
    out << "setup: engine " << name(setup.engine) << (setup.speechKey ? "" : " without its key")
        << (setup.localModel ? ", local model installed" : ", no local model") << ", polishing "
        << name(setup.polish) << (setup.liveTyping ? ", live typing" : ", paste")
        << (setup.holdToTalk ? ", hold to talk" : ", tap to toggle") << (setup.autoMute ? ", auto-mute" : "")
        << (setup.userKeysThroughXTest ? ", the user's keys come through XTest" : "")
        << (setup.clipboardManager ? ", a clipboard manager runs" : "")
        << (setup.servicesDown ? ", the cloud services refuse every connection" : "") << ", clipboard holds "
        << name(setup.clipboard) << "\n  windows:";
    // Windows are numbered from 1 and separated by ";", so two default windows print as " #1
    // editor; #2 editor".
    for (qsizetype i = 0; i < setup.windows.size(); ++i) {
        const SimSetup::WindowSetup& w = setup.windows.at(i);
        out << (i ? ";" : "") << " #" << i + 1 << ' ' << name(w.kind) << name(w.inputMethod)
            << (w.listContinuation ? " continuing lists" : "");
        // A zero or negative delay is left out, so only windows that read pastes late mention it.
        if (w.pasteDelayMs > 0)
            out << " reading pastes after " << w.pasteDelayMs << " ms";
        // The initial text is converted with `toStdString`, which yields UTF-8, so the Chinese
        // field contents stay readable in the trace.
        if (!w.initialText.isEmpty())
            out << " holding \"" << w.initialText.toStdString() << '"';
    }
    out << "\n  Seed-ASR: ";
    // The three behaviour lists are printed in their stored order, which is the order in which
    // successive dictations meet them before the list repeats.
    showList(out, setup.seed);
    out << "\n  uploads: ";
    showList(out, setup.upload);
    out << "\n  chat: ";
    showList(out, setup.chat);
    out << '\n';
}
