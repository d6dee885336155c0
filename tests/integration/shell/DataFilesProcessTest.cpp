// The data files of the real quorbell binary across starts and quits: a disk that is full while it runs and
// freed (or not) before the quit (SIGTERM, as a logout sends it), the same damage found at every start, and
// the temporaries that killed saves leave behind. The disk is a small tmpfs mounted over the data folder.
#include "AppProcess.h"
#include "faults/SmallFileSystem.h"
#include "lexicon/LexiconFile.h"
#include "model/Records.h"
#include "util/FileIO.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// Xlib last: its macros collide with Qt's names.
#include "XWindows.h"

namespace {

// Bounds for what must happen; generous, so a loaded machine or a sanitizer build is no failure.
constexpr int kWaitMs = 30000;

class DataFilesProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.isOpen()) << "no X display";
        ASSERT_TRUE(QDir().mkpath(folder()));
        m_app.markFirstRunDone();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "--- quorbell's log ---\n%s\n", m_log.constData());
    }

    QString folder() const { return m_app.path(QStringLiteral("data/Quorbell")); }
    QString file(const QString& name) const { return QDir(folder()).filePath(name); }

    // Starts the binary and waits until it is up: without a tray its main window shows once the start-up is
    // done and it listens for SIGTERM.
    void start()
    {
        m_log.clear();
        ASSERT_TRUE(m_app.start());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return hasViewableWindow() || !m_app.isRunning(); }, AppProcess::kStartMs));
        ASSERT_TRUE(m_app.isRunning()) << "quorbell ended early";
    }
    // Quits it as a logout does, and waits until it has ended.
    void terminate()
    {
        ::kill(static_cast<pid_t>(m_app.processId()), SIGTERM);
        ASSERT_TRUE(m_app.process().waitForFinished(kWaitMs)) << "SIGTERM did not end quorbell";
        ASSERT_EQ(m_app.process().exitStatus(), QProcess::NormalExit);
        log();
    }
    // Everything the running (or last) process has written.
    const QByteArray& log()
    {
        m_log += m_app.log();
        return m_log;
    }
    bool waitForLog(const QByteArray& text, int times = 1)
    {
        return QTest::qWaitFor([&] { return log().count(text) >= times; }, kWaitMs);
    }

    bool hasViewableWindow()
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count))
            return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = x.isViewable(children[i]) &&
                    x.cardinal(children[i], "_NET_WM_PID") == static_cast<unsigned long>(m_app.processId());
        if (children)
            XFree(children);
        return found;
    }

    XWindows x;
    AppProcess m_app;
    QByteArray m_log;
};

QList<LexiconEntry> entriesIn(const QString& path)
{
    const std::optional<QByteArray> bytes = FileIO::readAll(path);
    return bytes ? LexiconFile::decode(*bytes, Timestamp{786240000}).entries : QList<LexiconEntry>();
}

// A whole file with one more element that cannot be read: the app takes the rest and leaves the file as it
// is until something changes.
QByteArray withUnreadableElement(const QByteArray& array)
{
    return array.trimmed().chopped(1) + ",{\"id\":5}]";
}

} // namespace

TEST_F(DataFilesProcess, WhatAFullDiskKeptFromTheFilesIsSavedAtQuitOnceThereIsRoom)
{
    SmallFileSystem fs(folder(), 1 << 20);
    if (!fs.mounted())
        GTEST_SKIP() << fs.skipReason().toStdString();
    // Settings with a value of no use: kept aside, then written back with the default in its place.
    const QByteArray settings = R"({"asrProvider":"no-such-engine","modelName":"my-model"})";
    ASSERT_TRUE(FileIO::writeAtomically(file(QStringLiteral("config.json")), settings));
    ASSERT_TRUE(fs.fill());

    // The first start saves the lexicon's starting terms and the settings: the disk refuses both.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForLog("lexicon.json could not be saved")) << "the lexicon was saved on a full disk";
    ASSERT_TRUE(waitForLog("config.json could not be saved"));
    ASSERT_FALSE(QFileInfo::exists(file(QStringLiteral("lexicon.json"))));

    // The user frees space, then logs out.
    fs.release();
    ASSERT_NO_FATAL_FAILURE(terminate());
    EXPECT_FALSE(entriesIn(file(QStringLiteral("lexicon.json"))).isEmpty())
        << "the terms held in memory were lost at quit";
    const std::optional<QByteArray> saved = FileIO::readAll(file(QStringLiteral("config.json")));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->contains("my-model"));
    EXPECT_FALSE(saved->contains("no-such-engine")) << "the settings held in memory were lost at quit";
    const QStringList copies = FileIO::keptCopies(file(QStringLiteral("config.json")));
    ASSERT_EQ(copies.size(), 1) << "the settings were written over before their copy was kept";
    EXPECT_EQ(FileIO::readAll(copies[0]), settings);
}

TEST_F(DataFilesProcess, ASaveThatStillFailsAtQuitIsSaidThenAndAtTheNextStart)
{
    SmallFileSystem fs(folder(), 1 << 20);
    if (!fs.mounted())
        GTEST_SKIP() << fs.skipReason().toStdString();
    ASSERT_TRUE(fs.fill());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForLog("lexicon.json could not be saved"));
    ASSERT_NO_FATAL_FAILURE(terminate());
    EXPECT_TRUE(log().contains("lexicon.json could not be saved before quitting"))
        << "the quit tried nothing more, or said nothing of it";

    // The banner of the next start says what was lost, once.
    fs.release();
    const QByteArray line = QStringLiteral("上次退出时保存 lexicon.json 失败：磁盘空间已满").toUtf8();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(waitForLog(line)) << "the next start did not say what the quit could not save";
    ASSERT_NO_FATAL_FAILURE(terminate());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(terminate());
    EXPECT_FALSE(log().contains(line)) << "said again at a later start";
}

TEST_F(DataFilesProcess, TheSameDamageFoundAtEveryStartIsKeptOnceAndOlderCopiesStay)
{
    const QString history = file(QStringLiteral("history.json"));
    const QString lexicon = file(QStringLiteral("lexicon.json"));
    const QByteArray damagedHistory = withUnreadableElement(encodeHistory({DictationRecord(
        QUuid::createUuid(), Timestamp{786240000}, QStringLiteral("第一条"), QStringLiteral("第一条"), 1.5,
        120, QStringLiteral("Kate"), DictationMode::dictate, {})}));
    const QByteArray damagedLexicon = withUnreadableElement(
        LexiconFile::encode({LexiconEntry(QUuid::createUuid(), QStringLiteral("Quorbellix"), {}, QString(),
                                          LexiconCategory::project, 5, 0, Timestamp{786240000})}));
    ASSERT_TRUE(FileIO::writeAtomically(history, damagedHistory));
    ASSERT_TRUE(FileIO::writeAtomically(lexicon, damagedLexicon));
    // Copies of earlier, different damage, one short of the number kept.
    QStringList older;
    for (const QString& path : {history, lexicon}) {
        for (int i = 1; i < FileIO::kKeptCopies; ++i) {
            older.append(FileIO::keptCopyPath(path, QStringLiteral("20240101-000000Z-%1").arg(i)));
            ASSERT_TRUE(FileIO::writeAtomically(older.last(), "earlier damage " + QByteArray::number(i)));
        }
    }

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(start());
        // Each start finds both files damaged and names where they are kept.
        ASSERT_TRUE(waitForLog(QStringLiteral("原文件已另存为").toUtf8(), 2))
            << "the damage was not reported";
        ASSERT_NO_FATAL_FAILURE(terminate());
    }
    for (const auto& [path, damage] :
         {std::pair(history, damagedHistory), std::pair(lexicon, damagedLexicon)}) {
        SCOPED_TRACE(path.toStdString());
        const QStringList copies = FileIO::keptCopies(path);
        EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                                [&](const QString& copy) { return FileIO::readAll(copy) == damage; }),
                  1)
            << "one copy of this damage, beside the older ones";
        EXPECT_EQ(FileIO::readAll(path), damage) << "nothing changed: the file stays as it was";
    }
    for (const QString& copy : older)
        EXPECT_TRUE(QFileInfo::exists(copy)) << "an older, different copy was pruned: " << copy.toStdString();
}

TEST_F(DataFilesProcess, TemporariesLeftByKilledSavesAreRemovedAtStartAndNothingElse)
{
    // Saves of the three files killed in the middle, as a crash or a SIGKILL leaves them.
    const QDir dir(folder());
    const auto leftovers = [&] {
        return dir.entryList({QStringLiteral(".*.json.??????")}, QDir::Files | QDir::Hidden);
    };
    for (int round = 0; round < 40 && leftovers().size() < 3; ++round) {
        QProcess saves;
        saves.start(QStringLiteral(QB_SAVE_LOOP_BINARY), {folder()});
        ASSERT_TRUE(saves.waitForStarted(kWaitMs));
        while (!saves.canReadLine())
            ASSERT_TRUE(saves.waitForReadyRead(kWaitMs)) << saves.readAllStandardError().constData();
        QTest::qWait(round % 7 * 3);
        saves.kill();
        ASSERT_TRUE(saves.waitForFinished(kWaitMs));
    }
    QStringList killed = leftovers();
    // Under a heavy load every kill may come between saves: the temporaries a killed save leaves are then
    // made here as a save makes them (private, named after the data file, written in part).
    if (killed.isEmpty()) {
        for (const QString& name : {QStringLiteral("config.json"), QStringLiteral("history.json")}) {
            QByteArray pattern = QFile::encodeName(dir.filePath(u'.' + name + QStringLiteral(".XXXXXX")));
            const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, "{\"par", 5), 5);
            ::close(fd);
        }
        killed = leftovers();
    }
    ASSERT_FALSE(killed.isEmpty()) << "no temporary of a killed save";
    // Names that are not those of our temporaries, and one that is but is no file of ours.
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target"));
    ASSERT_TRUE(FileIO::writeAtomically(target, "not ours"));
    const QStringList others = {QStringLiteral(".history.json.bak"), QStringLiteral("history.json.Ab12Cd"),
                                QStringLiteral(".notes.txt.Ab12Cd"), QStringLiteral(".history.json.Ab1-Cd")};
    for (const QString& name : others)
        ASSERT_TRUE(FileIO::writeAtomically(dir.filePath(name), "someone else's"));
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral(".config.json.Lk34Mn"))));
    ASSERT_TRUE(dir.mkdir(QStringLiteral(".lexicon.json.Qw12Er")));
    const QByteArray history = FileIO::readAll(dir.filePath(QStringLiteral("history.json"))).value_or("");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(terminate());
    for (const QString& name : killed)
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(name))) << name.toStdString() << " was left";
    for (const QString& name : others)
        EXPECT_EQ(FileIO::readAll(dir.filePath(name)), QByteArray("someone else's")) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral(".config.json.Lk34Mn"))).isSymLink());
    EXPECT_EQ(FileIO::readAll(target), QByteArray("not ours"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral(".lexicon.json.Qw12Er"))).isDir());
    EXPECT_EQ(FileIO::readAll(dir.filePath(QStringLiteral("history.json"))).value_or(""), history);
}
