#pragma once

#include <QList>
#include <QString>
#include <optional>

// One line of the status banner that the app raises by itself (not the answer to a button), with how much it
// matters to the user.
struct Notice {
    enum class Weight {
        loss,    // speech or text was lost, may be incomplete, or is not where the user meant it to go
        failure, // something did not work, but nothing is lost (polishing fell back, a save kept in memory)
        info,    // good to know (a correction learned)
    };
    Weight weight = Weight::failure;
    QString text;

    bool operator==(const Notice&) const = default;
};

// What the banner says of the app's own notices. The notices of one dictation, from its begin to the end of
// its finish, are shown together, the loss of speech or text first, then in the order they came; a later,
// lesser notice joins them and never replaces them. Outside a dictation, a notice joins those the banner
// still shows (several damaged files found at one start, a failed save after a finish), and starts afresh
// once the banner shows something else. Main thread.
class NoticeBoard {
public:
    // A dictation begins: its notices start afresh. The banner keeps what it shows until the first of them,
    // or, with `keepLast` (a start that waited for the last dictation's finish), beside them: the user
    // pressed before the last one's notices came, and may not have read them yet.
    void beginDictation(bool keepLast = false);
    // The dictation is over (its finish ended, it was cancelled, or an error ended it).
    void endDictation();

    // The banner's text once `notice` is raised, given what the banner shows now. The same text raised twice
    // is shown once.
    QString raise(Notice notice, const QString& shown);
    // The open dictation's notice `was` says more now (a failure, with what the finish kept): it is replaced
    // where it stands. Raised afresh when there is no such notice.
    QString revise(const QString& was, Notice now, const QString& shown);
    // The notice that begins with `prefix` no longer holds (a file saved after all): the banner's text
    // without it, or nothing when the banner does not show it.
    std::optional<QString> withdraw(const QString& prefix, const QString& shown);
    // The user closed the banner: what it showed is not shown again, also when the dictation raises more.
    void dismiss();

    // The notices the current or the last dictation raised, in the banner's order, closed ones included.
    QList<Notice> dictationNotices() const;

    // The banner's lines for these notices, the loss first.
    static QString bannerText(const QList<Notice>& notices);

private:
    struct Entry {
        Notice notice;
        bool dismissed = false;
        bool carried = false; // the last dictation's, kept in sight: not one of this dictation's notices
    };
    struct Group {
        QList<Entry> entries; // in the banner's order
        bool dictation = false;
        bool open = false;
        QString text() const;
        void add(Notice notice);
    };

    Group m_current;
    // The last dictation's notices, kept when notices outside it start a group of their own.
    QList<Notice> m_lastDictation;
};
