// Tells whether an object was destroyed while one of its callbacks ran, or
// before a call posted for it arrived: the object keeps a TAliveToken; the
// caller takes a Watch before the call and asks Gone after it.
#pragma once

#include <memory>

namespace kalvo {

class TAliveToken {
public:
    class TWatch {
    public:
        // True once the token's owner is destroyed (or the token ended).
        bool Gone() const { return token_.expired(); }

    private:
        friend class TAliveToken;
        explicit TWatch(std::weak_ptr<const char> token) : token_(std::move(token)) {}
        std::weak_ptr<const char> token_;
    };

    TAliveToken() = default;
    // A token belongs to one object: copies would watch the wrong one.
    TAliveToken(const TAliveToken&) = delete;
    TAliveToken& operator=(const TAliveToken&) = delete;

    TWatch Watch() const { return TWatch(token_); }
    // Ends the token before its owner's members go, so that watchers see the
    // owner as gone while it is being torn down.
    void End() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>(0);
};

}  // namespace kalvo
