/*
 * TMirrorList keeps borrowed mirror pointers in order. TOwnedMirrorList wraps one and owns its
 * mirrors: it takes them in as unique_ptr, releases them into the list and deletes them on
 * DeleteAndFreeAllMirrors, move-assignment or destruction. Take hands ownership back out, and
 * Resort uses Take then InsertSorted to move a mirror to its ping-time place.
 */
#include "engine/FileMirror.h"

#include "core/ReportError.h"

#include <algorithm>

namespace kalvo {

TFileMirror* TMirrorList::Get(int index) const
{
    TFileMirror* result = nullptr;
    // items_.at throws on a bad index before result is set, so result stays null.
    Contain("function TMirrorList.Get(Index: Integer): TFileMirror", [&] { result = items_.at(size_t(index)); });
    return result;
}

TFileMirror* TMirrorList::GetMirror(const std::string& url) const
{
    TFileMirror* result = nullptr;
    Contain("function TMirrorList.GetMirror(Url: string): TFileMirror", [&] {
        const auto it =
            std::find_if(items_.begin(), items_.end(), [&](const TFileMirror* m) { return m->Url.Url == url; });
        if (it != items_.end())
            result = *it;
    });
    return result;
}

int TMirrorList::IndexOf(const TFileMirror* mirror) const
{
    const auto it = std::find(items_.begin(), items_.end(), mirror);
    return it == items_.end() ? -1 : int(it - items_.begin());
}

void TMirrorList::Add(TFileMirror* mirror)
{
    items_.push_back(mirror);
}

void TMirrorList::InsertSorted(TFileMirror* mirror)
{
    // A mirror goes before others with an equal ping time. For example, inserting 50 into 20, 50,
    // 9999 places it before the existing 50.
    const auto at = std::find_if(items_.begin(), items_.end(),
                                 [&](const TFileMirror* e) { return e->PingTime >= mirror->PingTime; });
    items_.insert(at, mirror);
}

void TMirrorList::Remove(const TFileMirror* mirror)
{
    if (const auto it = std::find(items_.begin(), items_.end(), mirror); it != items_.end())
        items_.erase(it);
}

void TMirrorList::Sort(const MirrorLess& less)
{
    // Stable, so mirrors that compare equal keep their current order.
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const TFileMirror* a, const TFileMirror* b) { return less(*a, *b); });
}

TOwnedMirrorList::TOwnedMirrorList(TOwnedMirrorList&& other) noexcept : refs_(std::move(other.refs_))
{
    other.refs_.Clear();
}

TOwnedMirrorList& TOwnedMirrorList::operator=(TOwnedMirrorList&& other) noexcept
{
    if (this != &other) {
        // The mirrors held so far are destroyed before the other list's are taken over.
        DeleteAndFreeAllMirrors();
        refs_ = std::move(other.refs_);
        other.refs_.Clear();
    }
    return *this;
}

TFileMirror* TOwnedMirrorList::Add(std::unique_ptr<TFileMirror> mirror)
{
    refs_.Add(mirror.get());
    // Released only after the pointer is listed; the returned pointer stays owned by the list.
    return mirror.release();
}

TFileMirror* TOwnedMirrorList::InsertSorted(std::unique_ptr<TFileMirror> mirror)
{
    refs_.InsertSorted(mirror.get());
    return mirror.release();
}

std::unique_ptr<TFileMirror> TOwnedMirrorList::Take(TFileMirror* mirror)
{
    // Only a mirror in this list is wrapped and handed back.
    if (refs_.IndexOf(mirror) < 0)
        return nullptr;
    refs_.Remove(mirror);
    return std::unique_ptr<TFileMirror>(mirror);
}

void TOwnedMirrorList::Resort(TFileMirror* mirror)
{
    if (auto owned = Take(mirror))
        InsertSorted(std::move(owned));
}

void TOwnedMirrorList::DeleteAndFreeAllMirrors()
{
    // Each mirror is taken out of the list before it is deleted.
    while (!refs_.Empty()) {
        TFileMirror* first = refs_.Get(0);
        refs_.Remove(first);
        delete first;
    }
}

}  // namespace kalvo
