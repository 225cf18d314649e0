// TVersionChecker: asks the product web site for its version file
// ("kv_ver.txt") and tells whether a newer version than the running one was
// released. The first line of the file holds fields each ended by "#": the
// version, the address of the new version, what is new.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kalvo {

class THttpCli;

// The first line of a version file, when it is well formed: a version of
// numbers joined by points and an http, https or ftp address.
struct TReleasedVersion {
    std::string Version;
    std::string Address;
    std::string WhatIsNew;
};
std::optional<TReleasedVersion> ParseVersionFile(const std::string& body);

// Compares two versions field by field as numbers ("1.10" is above "1.9",
// a missing field counts as 0): negative, 0 or positive.
int CompareVersions(const std::string& a, const std::string& b);

// The address of the version file: $KALVO_UPDATE_URL, else the product web
// site's "kv_ver.txt".
std::string VersionFileAddress();

class TVersionChecker {
public:
    // `runningVersion`: the version compared with the released one.
    explicit TVersionChecker(std::string runningVersion);
    ~TVersionChecker();
    TVersionChecker(const TVersionChecker&) = delete;
    TVersionChecker& operator=(const TVersionChecker&) = delete;

    // Starts a check; returns at once. Checks may overlap.
    void CheckNewVersions();
    // At start-up: checks when CheckForUpdates is on and today is a later day
    // than LastCheckedForUpdate, and stores today. True when it checked.
    bool CheckOncePerDay();

    // A newer version was released.
    std::function<void(const TReleasedVersion&)> OnNewVersion;
    // The server's version file names no newer version.
    std::function<void()> OnLatestVersion;

    // The version file's body may not be larger.
    static constexpr int64_t kMaxBodyBytes = 64 * 1024;
    // Checks still waiting for their answer.
    size_t Running() const { return running_; }
    // Checks whose client is still allocated (released after each check).
    size_t Allocated() const;

private:
    struct TCheck;
    void GetPageRequestDone(TCheck& check, int error);

    std::string runningVersion_;
    std::unique_ptr<QObject> context_;  // parent of the checks
    size_t running_ = 0;
};

}  // namespace kalvo
