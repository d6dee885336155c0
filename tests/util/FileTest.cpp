/*
 * Tests the data-file helpers: whole-file writes that replace atomically with owner-only rights,
 * reads that report why a path is not a readable regular file, copies of damaged files kept aside
 * under UTC-named, pruned and deduplicated names, the private data folder, typed JSON reads with
 * recovery of damaged arrays, and a queue that runs saves on a writer thread and reports back on
 * the main thread. Each test works in its own temporary folder. `DataFolder::setOverride` holds
 * state across calls, so the tests that set it clear or replace it.
 */
#include "support/TempDataFolder.h"
#include "util/DataFolder.h"
#include "util/FileIO.h"
#include "util/FileWriteQueue.h"
#include "util/Json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(FileIO, WritesWholeFilesPrivatelyAndReplacesAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // The second write is longer than the first, so reading back exactly its bytes shows the file
    // was replaced whole rather than written over in place.
    ASSERT_TRUE(FileIO::writeAtomically(path, "first"));
    ASSERT_TRUE(FileIO::writeAtomically(path, "second, longer"));
    EXPECT_EQ(FileIO::readAll(path).value_or(QByteArray()), QByteArray("second, longer"));
    // The mask 0x7077 keeps Qt's owner, group and other bits and drops the 0x0700 "user" bits,
    // which Qt fills in for whoever runs the test; only owner read and write may remain.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.json")})
        << "no temporary file is left behind";

    EXPECT_FALSE(FileIO::readAll(dir.filePath(QStringLiteral("missing.json"))).has_value());
    // The file holds 14 bytes, so a cap of 4 refuses it and yields no value rather than a cut-off
    // prefix.
    EXPECT_FALSE(FileIO::readAll(path, 4).has_value()) << "a file over the cap is not read";
    EXPECT_FALSE(FileIO::writeAtomically(dir.filePath(QStringLiteral("no/such/folder/x.json")), "x"));
}

TEST(FileIO, KeepsEveryCopyAsideUnderANameOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    // A missing file is not a failure: the result is ok and its path is empty.
    const Result<QString> nothing = FileIO::keepAside(path);
    ASSERT_TRUE(nothing.ok()) << "nothing to keep when the file is missing";
    EXPECT_TRUE(nothing.value().isEmpty());

    // This name carries no timestamp part; the checks on `keptCopies` show it is not counted as a
    // kept copy, and the end of the test shows pruning leaves it alone.
    const QString legacy = dir.filePath(QStringLiteral("history.corrupt.bak.json"));
    ASSERT_TRUE(FileIO::writeAtomically(legacy, "an older version's copy"));
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"first\""));
    const Result<QString> first = FileIO::keepAside(path);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"second\""));
    const Result<QString> second = FileIO::keepAside(path);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.value(), second.value()) << "a second accident in the same second gets a copy of its own";
    EXPECT_TRUE(QFileInfo(first.value()).fileName().startsWith(QStringLiteral("history.corrupt.")));
    EXPECT_TRUE(first.value().endsWith(QStringLiteral(".bak.json")));
    EXPECT_EQ(FileIO::readAll(first.value()), QByteArray("[{\"first\""));
    EXPECT_EQ(FileIO::readAll(second.value()), QByteArray("[{\"second\""));
    EXPECT_EQ(FileIO::readAll(path), QByteArray("[{\"second\"")) << "the original stays where it was";
    EXPECT_EQ(FileIO::keptCopies(path), (QStringList{first.value(), second.value()}));

    // Twelve more, most of them within one second: each sorts after the one before and survives its own
    // pruning, so a name freed by pruning is never taken again.
    QStringList made;
    // With kKeptCopies at 10 this makes 12 copies on top of `first` and `second`, 14 in all; only
    // 10 may stay, so `first`, `second`, `made[0]` and `made[1]` are pruned.
    for (int i = 0; i < FileIO::kKeptCopies + 2; ++i) {
        ASSERT_TRUE(FileIO::writeAtomically(path, QByteArray::number(i)));
        const Result<QString> copy = FileIO::keepAside(path);
        ASSERT_TRUE(copy.ok());
        // Checked inside the loop: every new copy must be the last in sort order and must survive
        // the pruning its own creation triggers.
        ASSERT_EQ(FileIO::keptCopies(path).last(), copy.value()) << i;
        made.append(copy.value());
    }
    const QStringList kept = FileIO::keptCopies(path);
    EXPECT_EQ(kept, made.mid(2)) << "only the oldest copies beyond the limit go";
    // The last value written was i = kKeptCopies + 1, that is 11.
    EXPECT_EQ(FileIO::readAll(kept.last()), QByteArray::number(FileIO::kKeptCopies + 1));
    EXPECT_FALSE(kept.contains(first.value()));
    EXPECT_EQ(FileIO::readAll(legacy), QByteArray("an older version's copy"));
}

TEST(FileIO, DamageAlreadyKeptIsNotCopiedAgainWhicheverCopyHoldsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"first\""));
    const Result<QString> first = FileIO::keepAside(path);
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"other\""));
    const Result<QString> other = FileIO::keepAside(path);
    ASSERT_TRUE(first.ok() && other.ok());

    // The first damage back again, and then a file of the same size that differs.
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"first\""));
    // The file's content matches the older copy `first`, so no new copy is made and that copy's
    // path is returned, even though `other` was kept more recently.
    const Result<QString> again = FileIO::keepAside(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value()) << "the older identical copy stands for it";
    EXPECT_EQ(FileIO::keptCopies(path), (QStringList{first.value(), other.value()}));
    // Same length as the first damage and one byte different, so deduplication must compare
    // content, not only size.
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"firsT\""));
    const Result<QString> differs = FileIO::keepAside(path);
    ASSERT_TRUE(differs.ok());
    EXPECT_EQ(FileIO::readAll(differs.value()), QByteArray("[{\"firsT\""));
    EXPECT_EQ(FileIO::keptCopies(path).size(), 3);
}

TEST(FileIO, TheCopyJustMadeSurvivesCopiesNamedInTheFutureOrByTheLocalTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lexicon.json"));
    // Ten copies from a clock that was set ahead, and two an older version named by the local time.
    QStringList future;
    // Names stamped late in 2099 sort after any copy made now; the -1 to -10 suffixes follow the
    // form used when several copies share a second.
    for (int i = 1; i <= FileIO::kKeptCopies; ++i) {
        future.append(FileIO::keptCopyPath(path, QStringLiteral("20991231-235959Z-%1").arg(i)));
        ASSERT_TRUE(FileIO::writeAtomically(future.last(), "future"));
    }
    const QString local = FileIO::keptCopyPath(path, QStringLiteral("20991231-235959"));
    const QString localSecond = FileIO::keptCopyPath(path, QStringLiteral("20991231-235959-2"));
    ASSERT_TRUE(FileIO::writeAtomically(local, "local"));
    ASSERT_TRUE(FileIO::writeAtomically(localSecond, "local"));
    // Names without the trailing Z sort before all UTC names, so they are treated as the oldest.
    EXPECT_EQ(FileIO::keptCopies(path), (QStringList{local, localSecond} + future))
        << "copies named by the local time are older than every UTC one";

    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"term\": 1}]"));
    // The UTC day is taken before and after the copy, so the check holds even if midnight passes
    // during `keepAside`.
    const auto utcDay = [] { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-")); };
    const QString dayBefore = utcDay();
    const Result<QString> copy = FileIO::keepAside(path);
    const QString dayAfter = utcDay();
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(FileIO::readAll(copy.value()), QByteArray("[{\"term\": 1}]")) << "the copy just made is kept";
    const QString name = QFileInfo(copy.value()).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("lexicon.corrupt.") + dayBefore) ||
                name.startsWith(QStringLiteral("lexicon.corrupt.") + dayAfter))
        << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("Z.bak.json"))) << "named by UTC";
    const QStringList kept = FileIO::keptCopies(path);
    EXPECT_EQ(kept.size(), FileIO::kKeptCopies);
    // The new copy sorts first among 13 candidates, yet it stays; pruning instead removes the two
    // local-time copies and `future[0]`, leaving 10.
    EXPECT_EQ(kept.value(0), copy.value()) << "it sorts oldest and still stays";
    EXPECT_EQ(kept.mid(1), future.mid(1)) << "the oldest of the others went instead";
}

TEST(FileIO, SpecialFilesAreNeverOpenedForReadingAndAreMovedAsideWhole)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("lexicon.json"));
    // A named pipe with no writer: opening it to read would block, so `readFile` must decide from
    // the file's type alone.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Reading a pipe with no writer would block for ever: this returns at once.
    const FileIO::ReadResult read = FileIO::readFile(pipe, 1024);
    EXPECT_TRUE(read.unreadable());
    EXPECT_TRUE(read.reason.contains(QStringLiteral("管道"))) << read.reason.toStdString();
    // Unlike a regular file, which stays in place and is copied, the pipe is moved aside whole:
    // its old path is gone and the kept path is still a FIFO.
    const Result<QString> moved = FileIO::keepAside(pipe);
    ASSERT_TRUE(moved.ok());
    EXPECT_FALSE(QFileInfo::exists(pipe));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(moved.value()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const QString folder = dir.filePath(QStringLiteral("config.json"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const FileIO::ReadResult readFolder = FileIO::readFile(folder, 1024);
    EXPECT_TRUE(readFolder.unreadable());
    EXPECT_TRUE(readFolder.reason.contains(QStringLiteral("文件夹"))) << readFolder.reason.toStdString();
    EXPECT_EQ(FileIO::readFile(dir.filePath(QStringLiteral("none.json")), 1024).kind,
              FileIO::ReadResult::Kind::missing);
    const QString large = dir.filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(FileIO::writeAtomically(large, QByteArray(2048, ' ')));
    const FileIO::ReadResult tooLarge = FileIO::readFile(large, 1024);
    EXPECT_TRUE(tooLarge.unreadable());
    EXPECT_TRUE(tooLarge.reason.contains(QStringLiteral("上限"))) << tooLarge.reason.toStdString();
}

// What the user reads for each thing a data file's place can be instead of a readable file, and for each
// write the system refuses, in full: the words are the whole message of a banner.
TEST(FileIO, EveryReasonAFileCannotBeReadOrWrittenIsNamed)
{
    QTemporaryDir dir;
    const auto at = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe.json")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(at("folder.json")));
    // A dangling link and a link to itself: the first must be reported as a link to a missing
    // file, the second surfaces the system's error text inside the reason.
    ASSERT_TRUE(QFile::link(at("gone.json"), at("dangling.json")));
    ASSERT_TRUE(QFile::link(at("loop.json"), at("loop.json")));
    ASSERT_TRUE(FileIO::writeAtomically(at("plain"), "x"));
    // 3 MB against the 2 MB cap passed to `readFile` below.
    ASSERT_TRUE(FileIO::writeAtomically(at("big.json"), QByteArray(3 * 1024 * 1024, ' ')));
    const struct {
        QString path;
        const char* said;
    } reads[] = {
        {at("pipe.json"), "该位置是一个命名管道，不是普通文件，未读取"},
        {at("folder.json"), "该位置是一个文件夹，不是文件"},
        {QStringLiteral("/dev/null"), "该位置不是普通文件（设备或套接字），未读取"},
        {at("dangling.json"), "该位置是一个链接，指向的文件不存在"},
        {at("plain/inside.json"), "所在的文件夹不存在"},
        {at("loop.json"), "系统拒绝了操作（Too many levels of symbolic links）"},
        {at("big.json"), "文件大于 2 MB 的上限"},
    };
    // Every reason is compared in full, because the text is shown to the user as is.
    for (const auto& c : reads) {
        const FileIO::ReadResult read = FileIO::readFile(c.path, 2 * 1024 * 1024);
        EXPECT_TRUE(read.unreadable()) << c.path.toStdString();
        EXPECT_EQ(read.reason, QString::fromUtf8(c.said)) << c.path.toStdString();
    }

    // Writing under a missing folder, over a folder, and, further down, into a read-only folder
    // each give a fixed reason in `error`.
    EXPECT_EQ(FileIO::writeAtomically(at("missing/lexicon.json"), "{}").error,
              QStringLiteral("所在的文件夹不存在"));
    EXPECT_EQ(FileIO::writeAtomically(at("folder.json"), "{}").error, QStringLiteral("该位置是一个文件夹"));
    // The root user ignores the 0500 mode, so the refusal can only be tested for other users; the
    // mode is set back to 0700 so the temporary folder can be removed.
    if (::geteuid() != 0) { // root writes anywhere
        ASSERT_TRUE(QDir().mkdir(at("locked")));
        ASSERT_EQ(::chmod(QFile::encodeName(at("locked")).constData(), 0500), 0);
        EXPECT_EQ(FileIO::writeAtomically(at("locked/history.json"), "[]").error,
                  QStringLiteral("没有读写权限"));
        ::chmod(QFile::encodeName(at("locked")).constData(), 0700);
    }
}

TEST(FileIO, WritesReplaceALinkAndNeverTouchItsTarget)
{
    QTemporaryDir outside;
    QTemporaryDir folder;
    const QString target = outside.filePath(QStringLiteral("passwd"));
    ASSERT_TRUE(FileIO::writeAtomically(target, "root:x:0:0"));
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QString link = folder.filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(QFile::link(target, link));

    // A copy of a link holds the target's bytes and is a regular file, not another link.
    const Result<QString> copy = FileIO::keepAside(link);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(FileIO::readAll(copy.value()), QByteArray("root:x:0:0"))
        << "a copy of a link holds the content";
    EXPECT_FALSE(QFileInfo(copy.value()).isSymLink());

    // The write replaces the link itself with a regular file; the target keeps its bytes and its
    // 0644-style rights.
    ASSERT_TRUE(FileIO::writeAtomically(link, "[]"));
    EXPECT_EQ(FileIO::readAll(target), QByteArray("root:x:0:0"));
    EXPECT_EQ(QFileInfo(target).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link itself was replaced";
    EXPECT_EQ(FileIO::readAll(link), QByteArray("[]"));

    // Writing to a path that is a folder fails, with a reason that names a folder.
    const Status intoFolder = FileIO::writeAtomically(folder.path(), "x");
    ASSERT_FALSE(intoFolder);
    EXPECT_TRUE(intoFolder.error.contains(QStringLiteral("文件夹"))) << intoFolder.error.toStdString();
}

TEST(DataFolder, CreatesAPrivateFolderAndHonoursTheOverride)
{
    TempDataFolder temp;
    const QString nested = temp.filePath(QStringLiteral("deeper/Quorbell"));
    // The override path is two levels deep and does not exist yet; `path()` creates it with
    // owner-only rights.
    DataFolder::setOverride(nested);
    EXPECT_EQ(DataFolder::path(), nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(QFileInfo(nested).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(DataFolder::filePath(QStringLiteral("config.json")), nested + QStringLiteral("/config.json"));
}

TEST(DataFolder, OnlyTakesRightsFromGroupAndOthers)
{
    TempDataFolder temp;
    const QString folder = temp.filePath(QStringLiteral("Quorbell"));
    ASSERT_TRUE(QDir().mkdir(folder));
    DataFolder::setOverride(folder);
    const auto mode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(folder).constData(), &st);
        return st.st_mode & 07777;
    };
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The mode is checked after `path()`, so the rights are fixed whenever the folder is looked
    // up: from 0755 it becomes 0700.
    EXPECT_EQ(DataFolder::path(), folder);
    EXPECT_EQ(mode(), 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    // From 0555 it becomes 0500: group and other rights are removed, but the owner's write right
    // is never added.
    EXPECT_EQ(DataFolder::path(), folder);
    EXPECT_EQ(mode(), 0500u) << "a folder the user made read-only gets no write right";
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The mode goes back to 0700 so the temporary folder can be deleted, and the override is
    // cleared for later tests.
    DataFolder::setOverride({});
}

TEST(DataFolder, DefaultsToXdgDataHome)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // Clearing the override makes `path()` fall back to XDG_DATA_HOME plus the app folder name;
    // the variable is restored afterwards.
    DataFolder::setOverride({});
    EXPECT_EQ(DataFolder::path(), home.path() + QStringLiteral("/Quorbell"));
    qputenv("XDG_DATA_HOME", saved);
}

TEST(Json, TypedReadsRejectOtherTypes)
{
    // 5.0 reads as an integer; 5.5, the string "5", the number 1 as a boolean, and a list with a
    // non-string member all yield no value.
    EXPECT_EQ(Json::integer(QJsonValue(5.0)), 5);
    EXPECT_FALSE(Json::integer(QJsonValue(5.5)).has_value());
    EXPECT_FALSE(Json::integer(QJsonValue(QStringLiteral("5"))).has_value());
    EXPECT_FALSE(Json::boolean(QJsonValue(1)).has_value());
    EXPECT_FALSE(Json::stringList(QJsonArray{QStringLiteral("a"), 1}).has_value());
    const QString upper = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The UUID must be the bare 36-character hyphenated form: braces or missing hyphens are
    // refused.
    const auto id = Json::uuid(upper.toLower());
    ASSERT_TRUE(id.has_value()) << "identifiers are read in either case";
    EXPECT_EQ(Json::uuidText(*id), upper) << "and written in upper case";
    EXPECT_FALSE(Json::uuid(QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")).has_value());
    EXPECT_FALSE(Json::uuid(QStringLiteral("E621E1F8C36C495A93FC0C247A3E6E5F")).has_value());
}

namespace {

// Holds the writer's thread inside an encode until released.
struct WriterGate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the writer thread once it is inside `pass`, so the test knows the first save has
    // started before it queues more saves.
    bool entered = false;
    bool open = false;
    // Stands in as the encoder of a save: it blocks the calling thread until `release` sets
    // `open`, then returns the bytes unchanged.
    QByteArray pass(QByteArray bytes)
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return bytes;
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

// A save that waits behind a slow one gives way to a newer save of the same file; the file ends with the
// newest bytes and each save still made reports once, on the main thread.
TEST(FileWriteQueue, SavesLandInOrderAndAWaitingSaveGivesWayToANewerOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const QString other = dir.filePath(QStringLiteral("config.json"));
    QObject context;
    QStringList reported;
    auto report = [&](const QString& name) {
        return [&reported, name, mainThread = QThread::currentThread()](const Status& status) {
            EXPECT_EQ(QThread::currentThread(), mainThread);
            reported.append(name + (status ? QStringLiteral(" ok") : QStringLiteral(" failed")));
        };
    };
    WriterGate gate;
    {
        FileWriteQueue writes(QStringLiteral("test.files"));
        // Only this first save has an encoder that blocks, so it holds the writer thread while the
        // later saves queue up behind it.
        writes.save({path, [&] { return gate.pass("first"); }}, &context, report(QStringLiteral("first")));
        gate.waitUntilEntered();
        // Queued while `first` is still being encoded; `third` later replaces it, so it never
        // reports at all.
        writes.save({path, [] { return QByteArray("second"); }}, &context, report(QStringLiteral("second")));
        writes.save({other, [] { return QByteArray("settings"); }}, &context,
                    report(QStringLiteral("other")));
        // Takes the waiting `second` save's place in the queue, which is why it reports before
        // `other`.
        writes.save({path, [] { return QByteArray("third"); }}, &context, report(QStringLiteral("third")));
        // An empty encoder for a path under a missing folder: this save must report a failure.
        writes.save({dir.filePath(QStringLiteral("no/such/folder.json")), {}}, &context,
                    report(QStringLiteral("nowhere")));
        EXPECT_TRUE(reported.isEmpty()) << "nothing reports before the event loop runs";
        gate.release();
        writes.waitForSaves();
        // The reports are posted to the thread that owns `context`, which has no running event
        // loop here, so they arrive only when posted events are delivered.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(reported, (QStringList{QStringLiteral("first ok"), QStringLiteral("third ok"),
                                         QStringLiteral("other ok"), QStringLiteral("nowhere failed")}));
        EXPECT_EQ(FileIO::readAll(path).value_or(QByteArray()), QByteArray("third"));
        EXPECT_EQ(FileIO::readAll(other).value_or(QByteArray()), QByteArray("settings"));

        // What is queued when the writer goes still lands.
        writes.save({path, [] { return QByteArray("at exit"); }}, &context, report(QStringLiteral("exit")));
    }
    // The destructor of the queue lets the pending save finish, so the file holds the last bytes
    // queued.
    EXPECT_EQ(FileIO::readAll(path).value_or(QByteArray()), QByteArray("at exit"));
    {
        FileWriteQueue writes(QStringLiteral("test.files"));
        auto gone = std::make_unique<QObject>();
        writes.save({path, [] { return QByteArray("late"); }}, gone.get(), report(QStringLiteral("late")));
        writes.waitForSaves();
        // The context is deleted after the save finished but before its report was delivered, so
        // that report must be dropped rather than run.
        gone.reset();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(reported.last(), QStringLiteral("exit ok"))
            << "a report to a context that is gone is dropped";
        // `saveAndWait` blocks until the write is done and returns its status directly, with no
        // report to deliver.
        EXPECT_TRUE(writes.saveAndWait({path, [] { return QByteArray("waited"); }}));
        EXPECT_EQ(FileIO::readAll(path).value_or(QByteArray()), QByteArray("waited"));
    }
}

TEST(FileWriteQueue, AFileIsKeptAsideBeforeItIsOverwrittenAndNothingTooLargeIsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lexicon.json"));
    ASSERT_TRUE(FileIO::writeAtomically(path, "[{\"term\":\"半"));
    FileWriteQueue writes(QStringLiteral("test.files"));
    QObject context;
    QStringList kept;
    // Queued before the save, so the copy is taken of the damaged content before `saveAndWait`
    // overwrites it.
    writes.keepAside(path, &context, [&](const Result<QString>& copy) {
        ASSERT_TRUE(copy.ok());
        kept.append(copy.value());
    });
    EXPECT_TRUE(writes.saveAndWait({path, [] { return QByteArray("[]"); }}));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(FileIO::readAll(kept.first()), QByteArray("[{\"term\":\"半"));
    EXPECT_EQ(FileIO::readAll(path), QByteArray("[]"));

    // The third field is a size limit in bytes: 100 bytes against a limit of 99 is refused before
    // anything is written.
    const Status tooLarge = writes.saveAndWait({path, [] { return QByteArray(100, 'x'); }, 99});
    EXPECT_FALSE(tooLarge);
    EXPECT_TRUE(tooLarge.error.contains(QStringLiteral("上限"))) << tooLarge.error.toStdString();
    // One byte over 1 << 20 gives the full refusal text, with the limit written in MB.
    EXPECT_EQ(writes.saveAndWait({path, [] { return QByteArray((1 << 20) + 1, 'x'); }, 1 << 20}).error,
              QStringLiteral("内容超过 1 MB 的上限，没有写入"));
    EXPECT_EQ(FileIO::readAll(path), QByteArray("[]")) << "a file its reader would refuse is never written";
    // The two refused saves make no further copies; only the one queued with `keepAside` exists.
    EXPECT_EQ(FileIO::keptCopies(path).size(), 1) << "a copy is made once";
}

namespace {

// One element of a list file, as the writer puts it; its strings hold braces and brackets.
QByteArray listElement(int n)
{
    // The strings inside hold braces, brackets and an escaped inner object, so a recovery that
    // counts brackets without tracking strings would split elements in the wrong place.
    return R"({"aliases":["a{","b]","[{\"c\":1}]"],"n":)" + QByteArray::number(n) + R"(,"term":"x},{y"})";
}

// Damage done to one element, given its bytes and whether a comma follows it.
struct Damage {
    const char* name;
    std::function<QByteArray(const QByteArray&)> apply;
    bool elementSurvives = false; // the damage lies beside the element's bytes
    bool exactCount = true;       // each damaged element counts one loss, also next to another
    // When set, `damagedList` leaves out the comma after a damaged element.
    bool dropsComma = false;
};

const std::vector<Damage>& damages()
{
    // Each damage either breaks an element's own bytes or, for the extra brace and the dropped
    // comma, lies next to them. For "no braces" the count of losses is only bounded, since
    // stripped braces can join neighbours into fewer faults.
    static const std::vector<Damage> all = {
        {"no closing brace", [](const QByteArray& e) { return e.chopped(1); }},
        {"an extra opening brace", [](const QByteArray& e) { return "{" + e; }, true},
        {"no braces", [](const QByteArray& e) { return e.mid(1).chopped(1); }, false, false},
        {"an unclosed list",
         [](const QByteArray& e) { return QByteArray(e).replace("\"],\"n\"", "\",\"n\""); }},
        {"a stray quote", [](const QByteArray& e) { return QByteArray(e).replace("x},{y", "x},\"{y"); }},
        {"a missing quote", [](const QByteArray& e) { return QByteArray(e).replace(",\"n\":", ",n\":"); }},
        {"a bad byte", [](const QByteArray& e) { return QByteArray(e).replace("x},{y", "x},\xff{y"); }},
        {"no comma after it", [](const QByteArray& e) { return e; }, true, true, true},
    };
    return all;
}

// `count` elements, the ones in `damaged` damaged.
QByteArray damagedList(int count, const std::set<int>& damaged, const Damage& damage)
{
    // Example: count 3, damaged {1}, with dropsComma gives "[e0,e1e2]"; without it,
    // "[e0,d(e1),e2]".
    QByteArray text = "[";
    for (int n = 0; n < count; ++n) {
        const bool hit = damaged.count(n) > 0;
        text += hit ? damage.apply(listElement(n)) : listElement(n);
        if (n + 1 < count && !(hit && damage.dropsComma))
            text += ',';
    }
    return text + "]";
}

QList<int> numbersOf(const Json::ArrayElements& read)
{
    QList<int> numbers;
    for (const QJsonValue& element : read.elements)
        numbers.append(element.toObject().value(QStringLiteral("n")).toInt(-1));
    return numbers;
}

} // namespace

TEST(Json, DamageCostsOnlyTheElementsItTouchesHoweverCloseTogether)
{
    // Next to each other, one apart, and at the first and last element.
    const std::set<int> damaged{0, 2, 3, 4, 6, 9, 10, 39};
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        // Damaged elements sit next to each other (2, 3, 4 and 9, 10), one apart, and at both ends
        // (0 and 39).
        const Json::ArrayElements read = Json::readArray(damagedList(40, damaged, damage));
        EXPECT_TRUE(read.isArray);
        QList<int> expected;
        for (int n = 0; n < 40; ++n) {
            if (damage.elementSurvives || !damaged.count(n))
                expected.append(n);
        }
        EXPECT_EQ(numbersOf(read), expected);
        // A missing comma after the last element is no damage.
        const qsizetype faults = qsizetype(damaged.size()) - (damage.dropsComma ? 1 : 0);
        if (damage.exactCount)
            EXPECT_EQ(read.lost, faults);
        else
            EXPECT_TRUE(read.lost >= 1 && read.lost <= faults) << read.lost;
    }
}

TEST(Json, RecoveryIsLinearInTheFileWhateverTheDamage)
{
    // Every element of 100,000 damaged, by one kind of damage each time and by all of them in turn: the
    // recovery passes over each byte a few times, never once per fault.
    constexpr int kCount = 100000;
    std::set<int> all;
    // Inserting at the end hint keeps building a set of 100,000 ascending numbers cheap.
    for (int n = 0; n < kCount; ++n)
        all.insert(all.end(), n);
    QList<QByteArray> files;
    for (const Damage& damage : damages())
        files.append(damagedList(kCount, all, damage));
    QByteArray mixed = "[";
    for (int n = 0; n < kCount; ++n) {
        // The mixed file cycles through the eight damages by n modulo 8, so every kind of fault
        // sits next to every other.
        const Damage& damage = damages()[size_t(n) % damages().size()];
        mixed += damage.apply(listElement(n)) + (damage.dropsComma ? "" : ",");
    }
    files.append(mixed + "]");
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.left(200).toStdString());
        const Json::ArrayElements read = Json::readArray(file);
        EXPECT_GT(read.lost, 0);
        // `scanned` counts the bytes the recovery visits; at most four times the file size means
        // the work grows with the file, not with the number of faults.
        EXPECT_LE(read.scanned, 4 * file.size());
    }
}

TEST(Json, ADamagedArrayKeepsEveryElementThatReadsOnItsOwn)
{
    // The string "x,]}" holds a comma and closing brackets, yet the array still reads as three
    // intact elements with nothing lost.
    const Json::ArrayElements whole = Json::readArray(R"([{"a":"x,]}"},[1,2],3])");
    EXPECT_TRUE(whole.isArray);
    EXPECT_EQ(whole.lost, 0);
    EXPECT_EQ(whole.elements.size(), 3);

    // Commas and brackets inside strings do not split; a damaged element costs only itself.
    const Json::ArrayElements damaged = Json::readArray(
        "\xEF\xBB\xBF [{\"a\":\"x,]\\\"}\"}, {\"b\":\"\xff\"}, {\"c\":[1,[2, \"]\"]]}, {\"e\":");
    EXPECT_TRUE(damaged.isArray);
    ASSERT_EQ(damaged.elements.size(), 2);
    EXPECT_EQ(damaged.elements[0].toObject().value(QStringLiteral("a")).toString(), QStringLiteral("x,]\"}"));
    EXPECT_EQ(damaged.elements[1].toObject().value(QStringLiteral("c")).toArray().size(), 2);
    EXPECT_EQ(damaged.lost, 2) << "the bad byte's element and the cut one";

    // A stray quote turns every later string inside out: the element it is in ends at its next key, and the
    // next element is read afresh, in a file that ends and in one cut short.
    for (const QByteArray& end : {QByteArray(R"(, {"e":"5"}])"), QByteArray(R"(, {"e":"5)")}) {
        // "b" holds a stray quote, and the element after it still reads. With the closing bracket
        // present only "b" is lost; when the file is cut short, the unfinished "e" is lost too.
        const Json::ArrayElements stray = Json::readArray(
            R"([{"a":"1"}, {"b":"2"x"}, {"c":"3, 4"},{"d":"}, {"}, {"f":[["g"],8,true,null,-1.5e3]}, {}, {"h":"{\"i\":1}"})" +
            end);
        SCOPED_TRACE(end.toStdString());
        EXPECT_TRUE(stray.isArray);
        QStringList keys;
        for (const QJsonValue& element : stray.elements)
            keys.append(element.isObject() ? element.toObject().keys().join(u'+') : QStringLiteral("?"));
        // The empty object {} has no keys, which gives the double space between "f" and "h".
        EXPECT_EQ(keys.join(u' '),
                  end.endsWith(']') ? QStringLiteral("a c d f  h e") : QStringLiteral("a c d f  h"));
        EXPECT_EQ(stray.lost, end.endsWith(']') ? 1 : 2);
    }
    // Many faults, one after another, cost each only itself.
    QByteArray faults = "[";
    // Odd-numbered elements get a stray x after their string, which breaks them; the 1000 even
    // ones plus the final "end" element survive, so 1001 are read and 1000 lost.
    for (int i = 0; i < 2000; ++i)
        faults += R"({"n":")" + QByteArray::number(i) + (i % 2 ? R"("x"},)" : R"("},)");
    faults += R"({"n":"end"}])";
    const Json::ArrayElements many = Json::readArray(faults);
    EXPECT_EQ(many.elements.size(), 1001);
    EXPECT_EQ(many.lost, 1000);

    // A lost opening bracket costs no element.
    const Json::ArrayElements noBracket = Json::readArray(R"(x{"n":1},{"n":2}])");
    EXPECT_TRUE(noBracket.isArray);
    EXPECT_EQ(noBracket.elements.size(), 2);
    EXPECT_EQ(noBracket.lost, 1);

    EXPECT_FALSE(Json::readArray(R"({"not":"an array"})").isArray);
    EXPECT_FALSE(Json::readArray(R"(x{"not":"an array")").isArray);
    // An object, a stray byte followed by an unclosed object, and empty input are all reported as
    // not arrays.
    EXPECT_FALSE(Json::readArray("").isArray);
    // An array cut off inside its first element is still an array, with no elements and at least
    // one loss.
    const Json::ArrayElements cutBeforeAny = Json::readArray("[{\"a\":");
    EXPECT_TRUE(cutBeforeAny.isArray);
    EXPECT_TRUE(cutBeforeAny.elements.isEmpty());
    EXPECT_GT(cutBeforeAny.lost, 0);
}
