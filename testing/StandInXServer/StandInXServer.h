#pragma once

#include <string>
#include <thread>
#include <vector>

namespace testing_fixtures {

// A TEST FIXTURE ONLY: a local X display with no X server behind it, only its
// socket, at a display number nothing else uses (from 7300 on). Where it
// listens: in the abstract namespace, or by path in /tmp/.X11-unix. How it
// answers: each connection setup with a refusal (a reply, as a live server
// gives one); with a request to authenticate further (a reply too); never, its connections left waiting
// unaccepted (as at a server that has begun to end); or not yet, each connection taken and held without a
// word (as at a live server that another client holds grabbed); or the first connection setup taken (Success,
// for a server with no screens) and each later one refused (as a display that answers a program's own check,
// then fails the connection made next); or each connection setup taken, with
// one screen, and the connection closed right after (as a server that ends
// while a client asks its first question). Nothing else of the protocol is
// spoken.
class StandInXServer {
public:
    enum class Listens { abstract, path };
    enum class Answers { setup, authenticate, never, grabbed, firstOnly, screenThenGone };

    StandInXServer(Listens where, Answers how);
    ~StandInXServer();
    StandInXServer(const StandInXServer&) = delete;
    StandInXServer& operator=(const StandInXServer&) = delete;

    // Whether it listens; false when no free number could be bound.
    bool listening() const { return fd_ >= 0; }
    // ":N".
    std::string displayName() const { return ":" + std::to_string(number_); }
    // Stops listening: from now on nothing is there.
    void close();

private:
    void serve();

    int number_ = -1;
    std::string path_;
    int fd_ = -1;
    int stop_ = -1;
    Answers how_;
    // The connections taken and held (Answers::grabbed), closed as it stops.
    std::vector<int> held_;
    // Connection setups answered so far.
    int answered_ = 0;
    std::thread thread_;
};

}  // namespace testing_fixtures
