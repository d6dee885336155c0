#pragma once

#include "core/NoticeBoard.h"
#include "platform/Clipboard.h"
#include "system/ContextInjector.h"

#include <QList>
#include <QString>

// The words of the notices the app raises by itself, in one place: what a dictation lost or could not do,
// and what the start found. The components below core report facts (a reason, what was kept); these say
// them to the user, each with its weight.
namespace NoticeTexts {

// --- a dictation's speech and text ----------------------------------------------------------------------
// Sound was heard, no word came of it.
Notice heardVoiceNoText();
// The recording ended by itself (the microphone went away); what it holds is transcribed.
Notice recordingCutShort(const QString& reason);
// The engine failed: its own message.
Notice engineFailed(const QString& message);
// The cloud recogniser failed and no local model could take over: the pill's text, and the banner's.
QString cloudRecognitionFailedPhase(const QString& reason);
Notice cloudRecognitionFailed(const QString& reason);
// The same, once the finish knows whether anything the cloud streamed before was kept.
Notice cloudRecognitionFailedAfterFinish(const QString& reason, bool nothingRecognised);
// The final transcript never came: the last streamed words were delivered and may be incomplete.
Notice transcriptMayBeIncomplete(const QString& reason);
// The local model took over from the cloud.
Notice localModelTookOver(const QString& reason);

// --- polishing ------------------------------------------------------------------------------------------
Notice polishKeyMissing(const QString& providerShortName);
Notice polishFailed(const QString& providerShortName, const QString& reason);
// A spoken rewrite of a selection failed: the selection is kept and the instruction is not applied.
Notice rewriteFailed(const QString& description);

// --- delivery -------------------------------------------------------------------------------------------
// Why live typing stopped before the dictation's end.
enum class LiveTypingStop {
    focusLeft,    // the keyboard focus left the window it began in
    userKey,      // the user pressed a key of their own
    modifierHeld, // the user held a modifier key longer than the app waits for it
};
// Where the text went then.
enum class AfterLiveTypingStopped {
    pastedWhereTheFocusIs, // one paste into the window the user went to
    pastedAtCaret,     // one paste at the caret of the first window, whose draft was left as the user left it
    leftInFirstWindow, // typed there; a last repair could not be made
    leftOnClipboard,   // nowhere: the text waits on the clipboard
    keptInHistory, // nowhere, and a copy the user made meanwhile holds the clipboard: only the history has it
};
// `appName`: the window live typing began in; `receiver`: the application the paste went to; `stranded`: what
// was typed live and stays in the first window (empty: nothing).
Notice liveTypingStopped(const QString& appName, LiveTypingStop why, AfterLiveTypingStopped where,
                         const QString& receiver = {}, const QString& stranded = {});
// The user's own clipboard could not be kept around a paste (what was lost, and why): `nothingKept` when none
// of it could be.
Notice clipboardNotKept(const QList<ClipboardLoss>& losses, bool nothingKept);
// Why a paste into `appName` did not deliver the text, which waits on the clipboard; none (empty text) for a
// paste that went through, and for keys that could not be posted (the phase says where the text is). Where a
// newer copy of the user's holds the clipboard instead (`textOnClipboard` false), it says so, and that the
// text is in the history.
Notice pasteNotDelivered(PasteResult::Outcome outcome, const QString& appName, bool textOnClipboard = true);
// The pill's text when the dictation's text is in the history alone.
QString textOnlyInHistoryPhase();

// --- learning -------------------------------------------------------------------------------------------
Notice learnedFromRewrite(const QString& wrong, const QString& corrected);
Notice learnedFromEdit(const QString& wrong, const QString& corrected);

// --- data files and the start ---------------------------------------------------------------------------
// A data file found at start was not taken in whole (`what` says how); copied aside to `copyPath`, or not
// copied for `error`, or neither (nothing to copy).
Notice fileKeptAside(const QString& what, const QString& copyPath, const QString& error);
// A data file could not be saved; what it holds stays in memory.
QString fileSaveFailedPrefix(const QString& fileName);
Notice fileSaveFailed(const QString& fileName, const QString& error);
// The last quit could not save a data file either: what it held beyond its last save is lost.
Notice unsavedAtLastQuit(const QString& fileName, const QString& error);
Notice keysUnreadable(const QString& error);
Notice triggerKeyUnusable(const QString& triggerName, const QString& problem);
Notice localModelFailedToLoad(const QString& reason);

} // namespace NoticeTexts
