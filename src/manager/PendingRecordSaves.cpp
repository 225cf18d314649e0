/*
 * Keeps waiting record saves in a list ordered by due time, with one single-shot timer set for the
 * earliest. WriteDue and FlushAll loop until the list shrinks, so they depend on SaveToFile taking
 * its record out of the list.
 */
#include "manager/PendingRecordSaves.h"

#include "manager/LocalDownloadInfo.h"

#include <algorithm>

namespace kalvo {

void TPendingRecordSaves::Add(TLocalDownloadInfo* record)
{
    if (!record || Contains(record))
        return;
    // Every due time is now plus the same delay on a monotonic clock, so appending keeps the list
    // in due order.
    records_.push_back({record, TClock::now() + std::chrono::milliseconds(kRecordSaveDelay)});
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { WriteDue(); });
    }
    // An active timer already aims at an earlier entry, so it is left running.
    if (!timer_->isActive())
        StartTimer();
}

void TPendingRecordSaves::Remove(const TLocalDownloadInfo* record)
{
    std::erase_if(records_, [record](const TWaiting& waiting) { return waiting.record == record; });
}

bool TPendingRecordSaves::Contains(const TLocalDownloadInfo* record) const
{
    return std::any_of(records_.begin(), records_.end(),
                       [record](const TWaiting& waiting) { return waiting.record == record; });
}

void TPendingRecordSaves::FlushAll()
{
    if (timer_)
        timer_->stop();
    // Each save takes its record out of the list.
    while (!records_.empty())
        records_.front().record->SaveToFile();
}

void TPendingRecordSaves::WriteDue()
{
    const TClock::time_point now = TClock::now();
    while (!records_.empty() && records_.front().due <= now)
        records_.front().record->SaveToFile();
    StartTimer();
}

void TPendingRecordSaves::StartTimer()
{
    if (records_.empty())
        return;
    // Rounded up so that the timer never fires before the due time. With 0.3 ms left it waits 1
    // ms, and an overdue entry waits 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(records_.front().due - TClock::now());
    timer_->start(std::max<int>(0, int(wait.count())));
}

TPendingRecordSaves& PendingRecordSaves()
{
    static TPendingRecordSaves saves;
    return saves;
}

}  // namespace kalvo
