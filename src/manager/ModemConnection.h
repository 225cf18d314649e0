// The dial-up manager on Linux: NetworkManager's connection profiles, through
// `nmcli` ($KALVO_NMCLI when set), stand in for the dial-up entries. Without
// NetworkManager the entry list is empty and nothing is hung up.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace kalvo {

class TModemConnection {
public:
    // Reads the entry list once.
    TModemConnection();
    ~TModemConnection();
    TModemConnection(const TModemConnection&) = delete;
    TModemConnection& operator=(const TModemConnection&) = delete;

    // The names of the connection profiles, in nmcli's order.
    const std::vector<std::string>& Entries() const { return entries_; }
    // Hangs up the connection of `entry` alone ("nmcli connection down
    // <entry>"), once. False when there is no entry or nmcli failed.
    bool Disconnect(const std::string& entry);

    // The program that stands for nmcli.
    static std::string Nmcli();

    // Every `intervalMs` while `shouldWatch` gives an entry (else empty),
    // asks nmcli in the background which connections are active; when that
    // entry comes up, OnConnect is called.
    void Watch(std::function<std::string()> shouldWatch, int intervalMs);
    std::function<void()> OnConnect;

private:
    void Poll();
    void Polled(const std::string& entry);

    std::vector<std::string> entries_;
    std::function<std::string()> shouldWatch_;
    QObject context_;  // parent of the poll's process; cancels its reply with the manager
    QTimer pollTimer_;
    QProcess* poll_ = nullptr;
    bool wasActive_ = true;  // a connection that is up when watching starts is no new connection
};

// Splits one line of nmcli's terse output at unescaped ":" and removes the
// escapes ("\:" and "\\").
std::vector<std::string> SplitTerseLine(const std::string& line);

}  // namespace kalvo
