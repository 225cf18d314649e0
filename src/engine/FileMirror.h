// One address of a file, and ordered lists of such addresses.
#pragma once

#include "core/Url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

// The kind of failure last seen on a mirror or a part downloader.
enum class TFileMirrorError : uint8_t {
    fmeNone,                // no failure seen
    fmeConnectionLost,      // the transfer ended early, or the slot timed out
    fmeCannotConnect,       // the connection could not be opened or failed
    fmeLoginFailed,         // credentials refused, or the user cancelled the prompt
    fmeFileNotFound,        // the server refused the file
    fmeResumeNotSupported,  // a byte range was needed and cannot be sent
    fmeSizeMismatch,        // another size than the one already known
    fmeFileChanged,         // the server's file is no longer the one the part files hold
};

// Why a download failed when its server's file changed under it.
inline constexpr char FileChangedText[] = "The file changed on the server";

// Ping time of a mirror that has not been measured or did not answer.
inline constexpr int32_t PingNotMeasured = 9999;

// One server's address of the file, with its measured ping time.
class TFileMirror {
public:
    explicit TFileMirror(const std::string& url) : Url(url) {}
    TFileMirror(const TFileMirror&) = delete;
    TFileMirror& operator=(const TFileMirror&) = delete;

    TUrl Url;
    int32_t PingTime = PingNotMeasured;                       // milliseconds; never 0 once measured
    TFileMirrorError ErrorState = TFileMirrorError::fmeNone;  // never set back to fmeNone
    bool PermanentError = false;  // ErrorState came from a refusal that retrying cannot mend
    int32_t ServerAvgPing = 0;    // from the server statistics, for ordering a new list
    int32_t DomainAvgPing = 0;
};

using MirrorLess = std::function<bool(const TFileMirror&, const TFileMirror&)>;

// An ordered list of references to mirrors. It does not own them: the same
// mirror may be in several lists (a job's list, its ping queue, its slots).
class TMirrorList {
public:
    int Count() const { return int(items_.size()); }
    bool Empty() const { return items_.empty(); }
    // The entry at `index`; an index out of range is reported and gives null.
    TFileMirror* Get(int index) const;
    // The first mirror whose address text equals `url` exactly.
    TFileMirror* GetMirror(const std::string& url) const;
    // Index of the first reference to `mirror`, -1 when absent.
    int IndexOf(const TFileMirror* mirror) const;

    void Add(TFileMirror* mirror);
    // Inserts in front of the first entry that is not faster than `mirror`.
    void InsertSorted(TFileMirror* mirror);
    // Takes out the first reference to `mirror`; nothing when absent.
    void Remove(const TFileMirror* mirror);
    void Clear() { items_.clear(); }
    void Sort(const MirrorLess& less);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<TFileMirror*> items_;
};

// The list that owns its mirrors: a job's mirrors and the result of a mirror
// lookup. Mirrors enter it as unique_ptr and are destroyed by
// DeleteAndFreeAllMirrors or with the list. Mirrors() hands out the references
// for lists that only point at them.
class TOwnedMirrorList {
public:
    TOwnedMirrorList() = default;
    TOwnedMirrorList(TOwnedMirrorList&& other) noexcept;
    TOwnedMirrorList& operator=(TOwnedMirrorList&& other) noexcept;
    ~TOwnedMirrorList() { DeleteAndFreeAllMirrors(); }

    const TMirrorList& Mirrors() const { return refs_; }
    int Count() const { return refs_.Count(); }
    TFileMirror* Get(int index) const { return refs_.Get(index); }
    TFileMirror* GetMirror(const std::string& url) const { return refs_.GetMirror(url); }
    int IndexOf(const TFileMirror* mirror) const { return refs_.IndexOf(mirror); }

    TFileMirror* Add(std::unique_ptr<TFileMirror> mirror);
    TFileMirror* InsertSorted(std::unique_ptr<TFileMirror> mirror);
    // Takes a mirror out of the list and hands its ownership back; null when absent.
    std::unique_ptr<TFileMirror> Take(TFileMirror* mirror);
    // Moves a mirror whose PingTime changed to its place in the order.
    void Resort(TFileMirror* mirror);
    void Sort(const MirrorLess& less) { refs_.Sort(less); }
    // Destroys every mirror and empties the list.
    void DeleteAndFreeAllMirrors();

private:
    TMirrorList refs_;
};

}  // namespace kalvo
