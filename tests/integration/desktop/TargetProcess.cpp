/*
 * Runs the target as a child process, writes commands to its stdin and splits its stdout into
 * lines. readLines, tied to readyReadStandardOutput, runs only while events are processed, so
 * every wait goes through waitPromptly. It spins the event loop until a condition holds, the
 * target has stopped, or the 30-second bound passes. TEXT and PREEDIT lines update the cached
 * field state as they arrive, and every line also queues for waitForLine.
 */
#include "TargetProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace {
// Generous for a loaded machine; a working target answers within milliseconds.
constexpr int kReplyTimeoutMs = 30000;

} // namespace

bool waitPromptly(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // an event now and then, so the deadline is seen when nothing else happens
    wake.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // WaitForMoreEvents sleeps until an event arrives, so a reply is handled the moment it
        // comes.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TargetProcess::TargetProcess(QStringList arguments, QProcessEnvironment environment, QString program)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{
    m_process.setProcessEnvironment(environment);
    // The target's stderr goes straight to ours, so only its stdout is parsed.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

TargetProcess::~TargetProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The target is asked to quit first and killed only if it is still running 2 s later.
    send("QUIT");
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool TargetProcess::start()
{
    m_process.start(m_program, m_arguments);
    if (!m_process.waitForStarted(kReplyTimeoutMs))
        return false;
    const std::optional<QByteArrayList> ready = waitForLine("READY");
    // READY's first word is the window id; 0 when the target exits or the wait ends before focus.
    m_windowId = ready ? ready->value(0).toULong() : 0;
    return ready.has_value();
}

void TargetProcess::send(const QByteArray& command)
{
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(kReplyTimeoutMs);
}

std::optional<QByteArrayList> TargetProcess::request(const QByteArray& command, const QByteArray& prefix)
{
    // Queued lines are dropped first, so an earlier line with the same prefix cannot pass for this
    // reply.
    m_lines.clear();
    send(command);
    return waitForLine(prefix);
}

void TargetProcess::setText(const QString& text)
{
    send("SET " + text.toUtf8().toBase64());
    waitForText(text);
}

QString TargetProcess::waitForText(const QString& expected)
{
    (void)waitPromptly([&] { return m_text == expected || m_process.state() == QProcess::NotRunning; },
                       kReplyTimeoutMs);
    // On timeout the last reported text comes back anyway, for the caller to compare.
    return m_text;
}

QString TargetProcess::waitForPreedit(const QString& expected)
{
    (void)waitPromptly([&] { return m_preedit == expected || m_process.state() == QProcess::NotRunning; },
                       kReplyTimeoutMs);
    return m_preedit;
}

std::optional<QByteArrayList> TargetProcess::waitForLine(const QByteArray& prefix)
{
    std::optional<QByteArrayList> found;
    auto take = [&] {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix)) {
                QByteArrayList words = m_lines[i].split(' ');
                words.removeFirst();
                found = words;
                // The match and every line before it go: with "TEXT a", "SELECTED" queued and
                // prefix "SELECTED", i is 1 and both are removed.
                m_lines.remove(0, i + 1);
                return true;
            }
        }
        // A stopped target ends the wait at once, leaving `found` empty.
        return m_process.state() == QProcess::NotRunning;
    };
    (void)waitPromptly(take, kReplyTimeoutMs);
    return found;
}

void TargetProcess::readLines()
{
    m_pending.append(m_process.readAllStandardOutput());
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        // An empty field reports "TEXT ", which decodes to an empty string; for PREEDIT, mid(8)
        // skips the word and its space.
        if (line.startsWith("TEXT "))
            m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        else if (line == "TEXT")
            m_text.clear();
        else if (line.startsWith("PREEDIT"))
            m_preedit = QString::fromUtf8(QByteArray::fromBase64(line.mid(8)));
        // Every line, TEXT and PREEDIT included, is also queued for waitForLine.
        m_lines.append(line);
    }
}
