/*
 * Summary figures over a dictation history, each recomputed by walking the whole list; the
 * averages call the totals, so they walk it more than once. Records whose duration, latency or
 * timestamp falls outside usable bounds are skipped for that figure only. Daily figures bucket
 * records by local calendar date in the given zone.
 */
#include "core/Insights.h"

#include <QSet>
#include <cmath>

namespace {

constexpr double kMaxDurationSeconds = DictationRecord::kMaximumDurationSeconds;
constexpr qint64 kMaxLatencyMs = DictationRecord::kMaximumPolishLatencyMs;

// Rejects NaN, infinities, negatives and anything past the record type's own maximum; a single NaN
// added to the sum would otherwise make the whole total NaN.
bool usableDuration(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0 && seconds <= kMaxDurationSeconds;
}
bool usableLatency(qint64 ms)
{
    return ms >= 0 && ms <= kMaxLatencyMs;
}

// An invalid QDate marks a timestamp that cannot be placed on a day. The 1e13-second cap keeps the
// result of multiplying by 1000 (at most 1e16) well inside qint64 range for llround.
QDate localDay(const DictationRecord& record, const QTimeZone& zone)
{
    const double unix = record.timestamp.unixSeconds();
    if (!std::isfinite(unix) || std::abs(unix) > 1e13)
        return {};
    return QDateTime::fromMSecsSinceEpoch(std::llround(unix * 1000.0), zone).date();
}

} // namespace

namespace Insights {

qint64 totalCharactersDictated(const QList<DictationRecord>& history)
{
    qint64 total = 0;
    for (const DictationRecord& record : history)
        total += record.characterCount();
    return total;
}

// An unusable duration counts as zero; it does not void the whole figure.
double totalDictationMinutes(const QList<DictationRecord>& history)
{
    double seconds = 0;
    for (const DictationRecord& record : history) {
        if (usableDuration(record.durationSeconds))
            seconds += record.durationSeconds;
    }
    return seconds / 60.0;
}

qint64 averageCharactersPerMinute(const QList<DictationRecord>& history)
{
    const double minutes = totalDictationMinutes(history);
    // The negated comparison also returns 0 when minutes is NaN. For example, 600 characters over
    // 2.5 minutes gives 240.
    if (!(minutes > 0.05)) // exactly 3 s of speech still reads as no speed
        return 0;
    return static_cast<qint64>(std::trunc(static_cast<double>(totalCharactersDictated(history)) / minutes));
}

qint64 timeSavedMinutes(const QList<DictationRecord>& history)
{
    // Minutes that typing the same text at kTypingCharactersPerMinute would take, less the minutes
    // spent speaking. For example, 900 characters at 45 per minute take 20 minutes; less 5 spoken,
    // that leaves 15. A negative result, from speaking slower than typing, clamps to 0.
    const double saved = static_cast<double>(totalCharactersDictated(history)) / kTypingCharactersPerMinute -
                         totalDictationMinutes(history);
    return static_cast<qint64>(std::round(std::max(saved, 0.0))); // std::round rounds halves away from zero
}

qint64 averagePolishLatencyMs(const QList<DictationRecord>& history)
{
    qint64 sum = 0;
    qint64 count = 0;
    for (const DictationRecord& record : history) {
        if (!usableLatency(record.polishLatencyMs))
            continue;
        sum += record.polishLatencyMs;
        ++count;
    }
    // Integer division truncates, so latencies of 100 and 101 average to 100. With no usable
    // record the result is 0 rather than a division by zero.
    return count == 0 ? 0 : sum / count;
}

qint64 activeDaysCount(const QList<DictationRecord>& history, const QTimeZone& zone)
{
    QSet<QDate> days;
    for (const DictationRecord& record : history) {
        const QDate day = localDay(record, zone);
        if (day.isValid())
            days.insert(day);
    }
    // Only distinct local dates count, so several records on the same day count once.
    return days.size();
}

QMap<QDate, qint64> dailyCountMap(const QList<DictationRecord>& history, const QTimeZone& zone)
{
    QMap<QDate, qint64> map;
    for (const DictationRecord& record : history) {
        const QDate day = localDay(record, zone);
        if (day.isValid())
            map[day] += record.characterCount();
    }
    return map;
}

} // namespace Insights
