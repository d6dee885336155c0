/*
 * Downloads a model archive from an ordered list of sources into a part file, then unpacks and
 * installs it on a background queue. startDownload checks the folder and the disk space, and
 * startFromCurrentMirror opens a truncated part file and sends the GET. Both readyRead and
 * finished pass through writeReceived, which checks the size limits and writes to disk. A source's
 * own failure (HTTP status, network error, timeout, bad size) moves on to the next source through
 * tryNextMirrorOrFail, while disk and space failures end the attempt through giveUp. m_state and
 * m_generation make late replies, timers and unpack results from an abandoned attempt do nothing,
 * and every report reaches the owner through the event loop.
 */
#include "audio/OfflineModelDownloader.h"

#include "audio/SenseVoiceModel.h"
#include "net/NetworkText.h"
#include "util/AppIdentity.h"
#include "util/FileIO.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// The first default source; defaultSources puts this same address after kProxyRoot as the second.
constexpr auto kReleaseUrl = "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
                             "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2025-09-09.tar.bz2";
// The download proxy takes the complete URL of the original after its root.
constexpr auto kProxyRoot = "https://ghfast.top/";

// The part file's name inside the models folder. Each source attempt truncates it, and
// discardPartFile removes it.
constexpr auto kPartFileName = "sensevoice-fp32-download.tar.bz2.part";

// A source that sends nothing for this long has failed; a download from one source may take at most an hour.
constexpr Duration kInactivityTimeout = std::chrono::seconds(30);
// Both timers belong to one source attempt. The inactivity timer is scheduled again on each
// readyRead, and the overall timer once per startFromCurrentMirror. Either one moves on to the
// next source only while the state is still downloading.
constexpr Duration kOverallTimeout = std::chrono::seconds(3600);
// What the network layer may hold before we write it out; it stops reading the socket beyond this.
constexpr qint64 kReadBufferBytes = 1 << 20;
// Binary megabytes for display, always rounded down: 929,000,000 bytes reads as 885 MB, because
// 929,000,000 / 1,048,576 is about 885.96.
constexpr double kBytesPerMB = 1048576.0;
// The download and the unpacked copy exist side by side until the archive is dropped.
constexpr qint64 kSpaceFactor = 2;

// Texts shown to the user. The first progress report of an attempt uses the first message for
// source 0 and the second for any later source.
const QString kConnectingMessage = QStringLiteral("连接官方源…");
const QString kMirrorMessage = QStringLiteral("已切换加速镜像下载…");
const QString kNoSourceMessage = QStringLiteral("❌ 离线模型下载失败，请检查网络连接后重试");
const QString kFailedPrefix = QStringLiteral("❌ 离线模型下载失败：");
const QString kSaveFailed = QStringLiteral("❌ 保存模型压缩包失败");
const QString kUnpackingMessage = QStringLiteral("下载完成，正在解压 886MB 无损模型权重…");
const QString kInstalledProgress = QStringLiteral("离线满血底座安装完成");
const QString kInstalledMessage = QStringLiteral("✅ 本机 886MB SenseVoice FP32 离线满血底座已安装并激活");
const QString kCancelledMessage = QStringLiteral("已取消离线模型下载");

// The file system's own words follow ours, in brackets.
QString saveFailed(const QString& reason)
{
    // With an empty reason the message stands alone, with no empty brackets.
    return reason.isEmpty() ? kSaveFailed
                            : kSaveFailed + QStringLiteral("（") + reason + QStringLiteral("）");
}

QString megabytes(qint64 bytes)
{
    // Rounded down, so 1,048,575 bytes reads as 0.
    return QString::number(static_cast<qint64>(std::floor(static_cast<double>(bytes) / kBytesPerMB)));
}

QString notEnoughSpaceMessage(qint64 needed, qint64 available)
{
    // Both amounts are rounded down to whole megabytes.
    return QStringLiteral("❌ 磁盘空间不足：离线模型需要约 %1 MB 可用空间，当前仅剩 %2 MB")
        .arg(megabytes(needed), megabytes(available));
}

// The default for Options::availableBytes. It is nullopt when the storage for the folder cannot be
// resolved, and callers then skip the space check instead of failing.
std::optional<qint64> fileSystemAvailableBytes(const QString& folder)
{
    QStorageInfo storage(folder);
    if (!storage.isValid())
        return std::nullopt;
    return storage.bytesAvailable();
}

} // namespace

// Order is the order of attempts: the direct release address first, then the same address through
// the proxy.
QList<QUrl> OfflineModelDownloader::defaultSources()
{
    const QString release = QString::fromLatin1(kReleaseUrl);
    return {QUrl(release), QUrl(QString::fromLatin1(kProxyRoot) + release)};
}

OfflineModelDownloader::OfflineModelDownloader(Scheduler& scheduler, QObject* parent)
    : OfflineModelDownloader(scheduler, Options(), parent)
{
}

OfflineModelDownloader::OfflineModelDownloader(Scheduler& scheduler, Options options, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_options(std::move(options)),
      m_unpackQueue(AppIdentity::queueLabel(QStringLiteral("model.unpack")))
{
    // A test or owner can set a fixed free-space answer; without one the file system is asked.
    if (!m_options.availableBytes)
        m_options.availableBytes = fileSystemAvailableBytes;
}

// Bumping the generation and raising the cancel flag make a running unpack job stop, and make its
// queued result find no downloader. Reports already queued die with this object.
OfflineModelDownloader::~OfflineModelDownloader()
{
    ++m_generation;
    if (m_unpackCancelled)
        *m_unpackCancelled = true;
    dropReply();
    discardPartFile();
}

QString OfflineModelDownloader::modelsFolder() const
{
    // A folder set in the options replaces the default models folder.
    return m_options.modelsFolder.isEmpty() ? senseVoiceModelsFolder() : m_options.modelsFolder;
}

QString OfflineModelDownloader::partPath() const
{
    return QDir(modelsFolder()).filePath(QString::fromLatin1(kPartFileName));
}

void OfflineModelDownloader::startDownload()
{
    // A call during a download or unpack does nothing and reports nothing. The failures below
    // report through finish and leave the state idle.
    if (m_state != State::idle)
        return;
    const QString folder = modelsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        finish(false, kSaveFailed + QStringLiteral("：无法创建模型文件夹 ") + folder);
        return;
    }
    // The check happens before any byte arrives, using the expected size: 930,000,000 expected
    // bytes need 1,860,000,000 free. An unknown amount of free space lets the download go ahead.
    const qint64 needed = kSpaceFactor * m_options.expectedArchiveBytes;
    const std::optional<qint64> available = m_options.availableBytes(folder);
    if (available && *available < needed) {
        finish(false, notEnoughSpaceMessage(needed, *available));
        return;
    }
    // A new generation makes any result of an earlier unpack job be ignored in onUnpacked.
    ++m_generation;
    m_state = State::downloading;
    m_mirrorIndex = 0;
    startFromCurrentMirror();
}

void OfflineModelDownloader::startFromCurrentMirror()
{
    // An index past the end, or a source that is not an absolute URL, ends the download with the
    // no-source message.
    const QUrl url = m_mirrorIndex < m_options.sources.size() ? m_options.sources[m_mirrorIndex] : QUrl();
    if (!url.isValid() || url.isRelative()) {
        giveUp(kNoSourceMessage);
        return;
    }
    m_partFile = std::make_unique<QFile>(partPath());
    // Read and write: the unpack job reads the archive back through the same file.
    if (!m_partFile->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        const QString reason = m_partFile->errorString();
        m_partFile.reset();
        giveUp(saveFailed(reason));
        return;
    }
    // Only the owner can read and write the archive.
    m_partFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_received = 0;
    // Clearing the last message lets the first progress report of a new source through, even when
    // its text repeats the old one.
    m_lastProgressMessage.clear();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quorbell"));
    // Release downloads redirect to a storage host; never from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Both lambdas capture this reply, so isCurrent can reject signals from a reply that has
    // already been dropped.
    QNetworkReply* reply = m_network.get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    armInactivityTimeout();
    m_overallTimeout = ScheduledWork(&m_scheduler, m_scheduler.schedule(kOverallTimeout, [this] {
        if (m_state == State::downloading)
            tryNextMirrorOrFail(QStringLiteral("下载超时"));
    }));
    // The first report, at 1%, which is the same floor reportDownloadProgress clamps to.
    progress(0.01, m_mirrorIndex == 0 ? kConnectingMessage : kMirrorMessage);
}

void OfflineModelDownloader::armInactivityTimeout()
{
    // A fresh 30 s schedule is stored on each call, so silence is measured from the latest data
    // received.
    m_inactivityTimeout = ScheduledWork(&m_scheduler, m_scheduler.schedule(kInactivityTimeout, [this] {
        if (m_state == State::downloading)
            tryNextMirrorOrFail(QStringLiteral("连接超时"));
    }));
}

std::optional<int> OfflineModelDownloader::failingStatus(QNetworkReply* reply) const
{
    // No status attribute yet means no HTTP answer has been parsed, which counts as not failing.
    // 206 gives nullopt and 404 gives 404. Redirects are followed first, so the status is the
    // final host's.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    const int code = status.toInt();
    return code >= 200 && code <= 299 ? std::nullopt : std::optional<int>(code);
}

void OfflineModelDownloader::onReadyRead(QNetworkReply* reply)
{
    // Signals from a replaced reply, or from a download that already ended, are ignored.
    if (!isCurrent(reply) || m_state != State::downloading)
        return;
    armInactivityTimeout();
    // The status is checked before writing, so an error page's body never lands in the part file.
    if (const std::optional<int> status = failingStatus(reply)) {
        tryNextMirrorOrFail(QStringLiteral("HTTP %1").arg(*status));
        return;
    }
    if (!writeReceived(reply))
        return;
    reportDownloadProgress();
}

// Moves what the network layer holds into the part file. False when the download was given up.
bool OfflineModelDownloader::writeReceived(QNetworkReply* reply)
{
    // The announced length is checked once, on the first chunk. Too large a length is blamed on
    // the source. Too little space ends the attempt, since no other source changes the disk:
    // 1,000,000,000 announced bytes with 1,500,000,000 free need 2,000,000,000 and give up.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && m_received == 0) {
        const qint64 length = announced.toLongLong();
        if (length > m_options.maxArchiveBytes) {
            tryNextMirrorOrFail(QStringLiteral("压缩包大小异常（%1 MB）").arg(megabytes(length)));
            return false;
        }
        const std::optional<qint64> available = m_options.availableBytes(modelsFolder());
        if (available && *available < kSpaceFactor * length) {
            giveUp(notEnoughSpaceMessage(kSpaceFactor * length, *available));
            return false;
        }
    }
    // Drains at most 1 MiB per read. The running total is checked before the write, so the chunk
    // that crosses maxArchiveBytes is never written. A short write is a disk failure, not a source
    // failure.
    while (reply->bytesAvailable() > 0) {
        const QByteArray data = reply->read(kReadBufferBytes);
        if (data.isEmpty())
            break;
        m_received += data.size();
        if (m_received > m_options.maxArchiveBytes) {
            tryNextMirrorOrFail(
                QStringLiteral("压缩包大小异常（超过 %1 MB）").arg(megabytes(m_options.maxArchiveBytes)));
            return false;
        }
        if (m_partFile->write(data) != data.size()) {
            giveUp(saveFailed(m_partFile->errorString()));
            return false;
        }
    }
    return true;
}

void OfflineModelDownloader::reportDownloadProgress()
{
    // The expected size is the announced Content-Length, or expectedArchiveBytes when that is
    // missing or below 1.
    const QVariant announced = m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    qint64 expected = announced.isValid() ? announced.toLongLong() : 0;
    if (expected < 1)
        expected = m_options.expectedArchiveBytes;
    // The clamp to 0.95 leaves room for the unpack report at 0.97 and the installed report at 1.0.
    // For example, 524,288,000 of 1,048,576,000 bytes gives 0.5 and "500 / 1000 MB (50%)".
    const double fraction =
        std::clamp(static_cast<double>(m_received) / static_cast<double>(expected), 0.01, 0.95);
    const qint64 receivedMB = static_cast<qint64>(std::floor(static_cast<double>(m_received) / kBytesPerMB));
    // The total never shows less than what has arrived, even when a source sends more than
    // expected.
    const qint64 totalMB =
        std::max(receivedMB, static_cast<qint64>(std::floor(static_cast<double>(expected) / kBytesPerMB)));
    const QString message = QStringLiteral("正在下载离线满血包 %1 / %2 MB (%3%)")
                                .arg(receivedMB)
                                .arg(totalMB)
                                .arg(static_cast<int>(fraction * 100));
    // Reported only when the text changes: at most once per megabyte or percent.
    if (message == m_lastProgressMessage)
        return;
    m_lastProgressMessage = message;
    progress(fraction, message);
}

void OfflineModelDownloader::onFinished(QNetworkReply* reply)
{
    // The status comes first, then the transport error. The data left in the reply is written
    // before the length comparison.
    if (!isCurrent(reply) || m_state != State::downloading)
        return;
    if (const std::optional<int> status = failingStatus(reply)) {
        tryNextMirrorOrFail(QStringLiteral("HTTP %1").arg(*status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        tryNextMirrorOrFail(NetworkText::failure(reply->error(), reply->errorString()));
        return;
    }
    if (!writeReceived(reply))
        return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // A transfer that ends short of, or beyond, its announced length is incomplete, and the next
    // source is tried from zero.
    if (announced.isValid() && announced.toLongLong() != m_received) {
        tryNextMirrorOrFail(QStringLiteral("下载不完整"));
        return;
    }
    if (!m_partFile->flush()) {
        giveUp(saveFailed(m_partFile->errorString()));
        return;
    }
    // Dropping the reply also stops both timers before the unpack begins.
    dropReply();
    startUnpacking();
}

void OfflineModelDownloader::tryNextMirrorOrFail(const QString& error)
{
    // There is no resume: the partial file goes, and the next source starts from an empty one.
    // After the last source, only that source's error is reported.
    dropReply();
    discardPartFile();
    ++m_mirrorIndex;
    if (m_mirrorIndex < m_options.sources.size()) {
        startFromCurrentMirror();
        return;
    }
    giveUp(kFailedPrefix + error);
}

void OfflineModelDownloader::dropReply()
{
    // The timers are cancelled first, so neither can fire into the next attempt.
    m_inactivityTimeout.cancel();
    m_overallTimeout.cancel();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply = nullptr;
        // Disconnecting before abort keeps abort's own finished signal out of onFinished.
        // deleteLater is used because this may run inside one of the reply's signals.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void OfflineModelDownloader::discardPartFile()
{
    // Does nothing when no part file is open. Otherwise it closes the file and deletes its name
    // from the disk.
    if (!m_partFile)
        return;
    m_partFile->close();
    m_partFile->remove();
    m_partFile.reset();
}

void OfflineModelDownloader::cancelDownload()
{
    // Every cancel is answered, also one that finds nothing running.
    if (m_state == State::idle) {
        // A cancel with nothing running is still answered, and the state stays idle.
        finish(false, kCancelledMessage);
        return;
    }
    // During an unpack, the new generation makes onUnpacked discard the job's result and remove
    // its staging folder. The job keeps its own reference to the raised flag after the reset here.
    ++m_generation;
    if (m_unpackCancelled)
        *m_unpackCancelled = true;
    m_unpackCancelled.reset();
    giveUp(kCancelledMessage);
}

void OfflineModelDownloader::giveUp(const QString& message)
{
    // The attempt ends with exactly one completion report and the state idle.
    dropReply();
    discardPartFile();
    m_state = State::idle;
    finish(false, message);
}

void OfflineModelDownloader::startUnpacking()
{
    // The unpack job reads the archive through its own descriptor; the name goes at once, so a cancelled job
    // and the next download never share a file.
    const int archiveFd = ::dup(m_partFile->handle());
    discardPartFile();
    if (archiveFd < 0) {
        m_state = State::idle;
        finish(false, saveFailed(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // From here a second startDownload is ignored until onUnpacked, a cancel or destruction.
    m_state = State::unpacking;
    // Reported before the job can finish, so the report always precedes the outcome.
    progress(0.97, kUnpackingMessage);
    // A fresh flag for each unpack. The job holds its own shared copy.
    m_unpackCancelled = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = m_generation;
    const QString folder = modelsFolder();
    const qint64 maxBytes = m_options.maxUnpackedBytes;
    QPointer<OfflineModelDownloader> self(this);
    // The job captures only copies and a guarded pointer, never this, and it closes the duplicated
    // descriptor itself.
    m_unpackQueue.async([self, generation, archiveFd, folder, maxBytes, cancelled = m_unpackCancelled] {
        UnpackResult result = unpack(archiveFd, folder, maxBytes, *cancelled);
        ::close(archiveFd);
        // Posted events die with the object, so a destroyed downloader gets no report.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, result = std::move(result)]() mutable {
                if (self)
                    self->onUnpacked(generation, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void OfflineModelDownloader::onUnpacked(quint64 generation, UnpackResult result)
{
    // A stale result still has its staging folder removed, off this thread.
    if (generation != m_generation || m_state != State::unpacking) {
        // Cancelled meanwhile: the cancel was reported already, and nothing of this attempt is installed.
        if (!result.stagingFolder.isEmpty())
            removeLater(result.stagingFolder);
        return;
    }
    // The state is idle before the report, so the owner may start again from its callback.
    m_state = State::idle;
    m_unpackCancelled.reset();
    if (!result.ok) {
        finish(false, result.message);
        return;
    }
    // An empty error string means the staging folder was installed. The staging folder is removed
    // in either case.
    const QString error = installModelFolder(result.stagingFolder);
    removeLater(result.stagingFolder);
    if (!error.isEmpty()) {
        finish(false, QStringLiteral("❌ 解压失败：") + error);
        return;
    }
    progress(1.0, kInstalledProgress);
    finish(true, kInstalledMessage);
}

void OfflineModelDownloader::removeLater(const QString& path)
{
    // The removal runs on the unpack queue, not on the caller's thread.
    m_unpackQueue.async([path] { FileIO::removeTree(path); });
}

// Reports are delivered from the event loop, never from inside the call that caused them, so an owner may
// start or cancel from its callbacks; they die with the downloader.
void OfflineModelDownloader::finish(bool success, const QString& message)
{
    // The callback is read when the report is delivered, so whatever onCompletion holds at that
    // moment receives it. No callback means the report is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, success, message] {
            if (onCompletion)
                onCompletion(success, message);
        },
        Qt::QueuedConnection);
}

void OfflineModelDownloader::progress(double fraction, const QString& message)
{
    // Queued events posted from one thread arrive in the order they were posted, so a progress
    // report sent before finish always arrives before it.
    QMetaObject::invokeMethod(
        this,
        [this, fraction, message] {
            if (onProgress)
                onProgress(fraction, message);
        },
        Qt::QueuedConnection);
}
