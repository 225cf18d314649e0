#include "manager/PendingRecordSaves.h"

#include "manager/LocalDownloadInfo.h"

#include <algorithm>

namespace kalvo {

void TPendingRecordSaves::Add(TLocalDownloadInfo* record)
{
    if (!record || Contains(record))
        return;
    records_.push_back(record);
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setInterval(kRecordSaveDelay);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { FlushAll(); });
    }
    if (!timer_->isActive())
        timer_->start();
}

void TPendingRecordSaves::Remove(const TLocalDownloadInfo* record)
{
    std::erase(records_, record);
}

bool TPendingRecordSaves::Contains(const TLocalDownloadInfo* record) const
{
    return std::find(records_.begin(), records_.end(), record) != records_.end();
}

void TPendingRecordSaves::FlushAll()
{
    if (timer_)
        timer_->stop();
    // Each save takes its record out of the list.
    while (!records_.empty())
        records_.front()->SaveToFile();
}

TPendingRecordSaves& PendingRecordSaves()
{
    static TPendingRecordSaves saves;
    return saves;
}

}  // namespace kalvo
