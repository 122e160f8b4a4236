// Tests of the scheduler's connection handling through real TCP clients on loopback: the
// receive buffer, one connection at a time, leaving and stalled clients, the port across
// runs, discarded bytes, and silent and unfinished clients.
#include <gtest/gtest.h>

#include "SchedulerTestFixture.h"

namespace {

// The scheduler composes the connection handling; its tests drive it through the scheduler.
class ClientConnectionsTest : public SocketRTSchedulerTest {};

// --- the receive buffer

TEST_F(ClientConnectionsTest, AppendsBytesBehindUnconsumedOnes) {
    probe->ticking = true;
    TestClient* client = nullptr;
    std::unique_ptr<TestClient> owner;
    // Clients are opened from handlers that run once the network has started, because the
    // scheduler has to be listening on the port before a connection can succeed.
    probe->onTick = [&](ProbeInterface&) {
        if (!owner) {
            owner = std::make_unique<TestClient>(port);
            client = owner.get();
            client->sendAll(request("abc"));
        } else if (probe->deliveries.size() == 1 && simTime() > SimTime(0.1)) {
            client->sendAll("def");
        }
    };
    net->start();
    runUntil([&] { return probe->deliveries.size() == 2; }, 1);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, request("abc"));
    // The handler consumes nothing, so the second delivery shows the whole buffer: the request
    // again with the three new bytes behind it. That is also why numBytes ends at the request's
    // size plus 3.
    EXPECT_EQ(probe->deliveries[1].bytes, request("abc") + "def");
    EXPECT_EQ(probe->numBytes, static_cast<int>(request("abc").size()) + 3);
}

TEST_F(ClientConnectionsTest, EndsTheRunWhenBytesArriveForAFullBuffer) {
    probe->bufferSize = 8;
    // The first timer opens the client. The second does nothing, but keeps an event outstanding at
    // 2 s, so the scheduler has something to wait for while the nine bytes come in.
    probe->timerTimes = {0.05, 2};
    std::unique_ptr<TestClient> client;
    probe->onTimer = [&](ProbeInterface&, int) {
        if (client) return;
        client = std::make_unique<TestClient>(port);
        // Nine bytes for a buffer of eight: "12345678" fills it and is delivered, and the "9"
        // finds no room.
        client->sendAll("123456789");
    };
    net->start();
    try {
        // The error is expected within a few events. The bound of ten makes the test fail rather
        // than run on if nothing is thrown.
        for (int i = 0; i < 10; ++i) sim().doOneEvent();
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: interface module's recvBuffer is full");
    }
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, "12345678");
}

// --- one connection at a time

TEST_F(ClientConnectionsTest, ASecondRequestIsReadAtOnceButHandedOverAfterTheFirstIsClosed) {
    probe->ticking = true;
    net->start();
    TestClient first(port);
    TestClient second(port);
    probe->clients = {&first, &second};
    first.sendAll(request("A"));
    long closeAtUsec = 0;
    size_t connectedAtClose = 0;
    probe->onBytes = [&](ProbeInterface& p) {
        // Sending B from inside the handling of A makes sure that the first connection is already
        // the module's when the second request arrives.
        if (p.requestName() == "A") second.sendAll(request("B"));
    };
    probe->onTick = [&](ProbeInterface& p) {
        // The answer to A is held back until 0.3 s so that B has time to arrive and wait.
        // closeAtUsec doubles as the flag that the reply was given, since it is 0 only before
        // that.
        if (closeAtUsec == 0 && simTime() >= SimTime(0.3)) {
            // Both values are taken before the reply, so the count covers only connections
            // accepted while the first was still open, and B's delivery can be compared with a
            // moment no later than the close.
            connectedAtClose = countOf(log(), CONNECTED_LOG);
            closeAtUsec = usecSinceEpoch(RealTimeClock::now());
            p.reply("done");
        }
    };
    runUntil([&] { return probe->deliveries.size() == 2 && first.eof; }, 2);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, request("A"));
    EXPECT_EQ(probe->deliveries[1].bytes, request("B"));
    // Both were accepted before the first was answered; the module saw one at a time.
    EXPECT_EQ(connectedAtClose, 2u);
    EXPECT_GT(probe->deliveries[1].wallUsec, closeAtUsec);
    EXPECT_EQ(first.received, "done");
    EXPECT_TRUE(first.eof);
}

TEST_F(ClientConnectionsTest, ServesClientsOneAfterAnotherAfterEachClose) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("reply to " + p.requestName()); };
    std::vector<std::unique_ptr<TestClient>> clients;
    probe->onTick = [&](ProbeInterface& p) {
        // The test for an empty list comes first, as back() must not be called on an empty vector.
        // After that a new client is opened only when the one before it has seen the end of its
        // connection.
        bool previousDone = clients.empty() || clients.back()->eof;
        if (clients.size() < 3 && previousDone) {
            clients.push_back(std::make_unique<TestClient>(port));
            p.clients.push_back(clients.back().get());
            // The size is read after the push, so the names run from "client 1" to "client 3". The
            // check below adds 1 to its index for the same reason.
            clients.back()->sendAll(request("client " + std::to_string(clients.size())));
        }
    };
    net->start();
    // Without a connection, close() does nothing.
    sched->close();
    runUntil([&] { return clients.size() == 3 && clients.back()->eof; }, 3);
    ASSERT_EQ(clients.size(), 3u);
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->received, "reply to client " + std::to_string(i + 1));
        EXPECT_TRUE(clients[i]->eof);
    }
    EXPECT_EQ(countOf(log(), CONNECTED_LOG), 3u);
}

// --- a client that goes away, stalls, or sends more than is read

// A client that leaves right after its request: an orderly close makes the next send fail with
// a broken pipe, a reset with a reset connection; the reply goes from memory or from a file
// (sendfile, which cannot be told not to raise SIGPIPE).
class LeavingClientTest : public ClientConnectionsTest,
                          public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(LeavingClientTest, SurvivesAClientThatLeavesBeforeTheReply) {
    const auto [resets, fromFile] = GetParam();
    probe->ticking = true;
    // 4 MiB, because a failure shows only on a send after the peer has gone. A short reply could
    // be taken whole by the socket in one successful send, and nothing would be logged.
    const std::string bigReply(4 << 20, 'r');
    std::unique_ptr<TestClient> leaving;
    std::unique_ptr<TestClient> next;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.requestName() == "leaving") {
            // The reset waits until the request has been delivered, since a reset can discard
            // bytes that the receiver has not read yet. The orderly close further down can follow
            // the request at once, because bytes sent before it still arrive.
            if (resets) leaving->resetNow();
            if (fromFile)
                p.replyFromFile(bigReply);
            else
                p.reply(bigReply);
        } else {
            p.reply("ok");
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!leaving) {
            leaving = std::make_unique<TestClient>(port);
            leaving->sendAll(request("leaving"));
            if (!resets) leaving->closeNow();
        } else if (!next && simTime() > SimTime(0.2)) {
            p.connectAndAsk(next, "next");
        }
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    EXPECT_NE(log().find(" while sending, the rest of the reply is dropped\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ClosesOrResetsFromMemoryOrFile, LeavingClientTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST_F(ClientConnectionsTest, AStalledReaderNeitherStopsTheModelNorHoldsThePort) {
    constexpr double SEND_TIMEOUT = 1.5;
    setOption("socketrtscheduler-send-timeout", std::to_string(SEND_TIMEOUT));
    // The connection timeout is set far beyond the length of the test, so that the send timeout of
    // 1.5 s is the one that ends the stalled reply.
    setOption("socketrtscheduler-connection-timeout", "60");
    probe->ticking = true;
    // 16 MiB against a client created with a size of 4096 and never told to read here: the reply
    // cannot drain, so most of it stays with the sender.
    const std::string hugeReply(16 << 20, 'k');
    std::unique_ptr<TestClient> stalled;
    std::unique_ptr<TestClient> next;
    SimTime repliedAt;
    long repliedAtUsec = 0;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.requestName() == "stall") {
            // The moment of the reply is kept on both clocks: simulation time to show that the
            // next client was served before the send timeout could pass, wall-clock time to show
            // that the timeout did not come early.
            repliedAt = simTime();
            repliedAtUsec = usecSinceEpoch(RealTimeClock::now());
            p.reply(hugeReply);
        } else {
            p.reply("ok");
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!stalled) {
            stalled = std::make_unique<TestClient>(port, 4096);
            stalled->sendAll(request("stall"));
        } else if (!next && simTime() > SimTime(0.1)) {
            p.connectAndAsk(next, "next");
        }
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 5);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    // The next client got in while the stalled reply was still going out.
    ASSERT_EQ(probe->deliveries.size(), 2u);
    // Together with the missing log line this shows the order of things: the next request was
    // delivered less than 1.5 s after the stalled reply began, and that reply had not been given
    // up yet.
    EXPECT_LT(probe->deliveries[1].arrival - repliedAt, SimTime(SEND_TIMEOUT));
    EXPECT_EQ(log().find(SEND_TIMEOUT_LOG), std::string::npos);
    // The stalled reply is dropped at its send timeout.
    runUntil([&] { return log().find(SEND_TIMEOUT_LOG) != std::string::npos; }, 5);
    EXPECT_NE(log().find(SEND_TIMEOUT_LOG), std::string::npos) << log();
    EXPECT_GE(usecSinceEpoch(RealTimeClock::now()) - repliedAtUsec,
              static_cast<long>(SEND_TIMEOUT * USEC_PER_SEC));
    // Every tick stayed on time while the reply was pending.
    for (long lateness : probe->tickLatenessUsec) {
        // A small negative lateness is accepted, down to the truncation allowance. The upper bound
        // is the one that would catch a send that blocks the model.
        EXPECT_GE(lateness, -TRUNCATION_USEC);
        EXPECT_LT(lateness, LATE_BOUND_USEC);
    }
}

// Behind schedule the scheduler looks at the port between due events, so it may see the
// connection's further bytes before the module has seen its full buffer: that is no error.
TEST_F(ClientConnectionsTest, AClientThatSentMoreThanWasReadStillGetsTheWholeReply) {
    constexpr long SLOW_TICK_USEC = 20000;
    std::string reply;
    // Numbered lines make each stretch of the reply different, so a piece that is lost, repeated
    // or out of order changes the text. The loop stops with the first line that brings it to
    // 300000 bytes or more.
    for (int i = 0; reply.size() < 300000; ++i) reply += "line " + std::to_string(i) + "\n";
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "behind schedule" : "on time");
        if (behind) newNetwork();
        probe->bufferSize = 64;
        probe->ticking = true;
        std::unique_ptr<TestClient> client;
        probe->onBytes = [&](ProbeInterface& p) { p.reply(reply); };
        probe->onTick = [&](ProbeInterface& p) {
            // The spin comes before the early return, so it burns 20 ms in every tick and not just
            // in the one that opens the client. That keeps the model behind the clock for the
            // whole pass.
            if (behind)
                RealTimeClock::spinUntil(timeval_add_usec(RealTimeClock::now(), SLOW_TICK_USEC));
            if (client) return;
            client = std::make_unique<TestClient>(port);
            p.clients.push_back(client.get());
            // Far more than the 64 bytes the module reads.
            client->sendSome(std::string(64, 'q') + std::string(60000, 'x'));
        };
        net->start();
        runUntil([&] { return client && (client->eof || client->error); }, 5);
        ASSERT_TRUE(client);
        // Closing a socket that still holds unread bytes usually makes TCP send a reset, which can
        // cost the peer the tail of the reply. No error and a regular end mean the 60000 surplus
        // bytes did not lead to that.
        EXPECT_EQ(client->error, 0);
        EXPECT_TRUE(client->eof);
        EXPECT_EQ(client->received.size(), reply.size());
        // The comparison is made inside EXPECT_TRUE so that a mismatch does not print some 300000
        // bytes twice. The size check before it gives the useful number.
        EXPECT_TRUE(client->received == reply);
        net->finish();
    }
}

// A client that sent nothing beyond its request is closed as soon as its reply is out, not kept
// waiting for its own close: a byte it sends after the reply meets a closed socket and draws a
// reset. The reply itself arrives whole, from memory and from a file.
TEST_F(ClientConnectionsTest, AClientThatSentOnlyItsRequestIsClosedRightAfterItsReply) {
    std::string reply;
    for (int i = 0; reply.size() < 300000; ++i) reply += "line " + std::to_string(i) + "\n";
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        if (fromFile) newNetwork();
        probe->ticking = true;
        std::unique_ptr<TestClient> client;
        probe->onBytes = [&](ProbeInterface& p) {
            if (fromFile)
                p.replyFromFile(reply);
            else
                p.reply(reply);
        };
        probe->onTick = [&](ProbeInterface&) {
            if (client) return;
            client = std::make_unique<TestClient>(port);
            client->sendAll(request("only the request"));
        };
        std::string received;
        bool sentLate = false;
        int lateError = 0;
        // Reads by hand: the client must stay open after the server's end of the reply.
        auto resetAfterLateByte = [&] {
            if (!client) return false;
            // Reading SO_ERROR also clears it, so the value is stored outside the lambda and the
            // wait ends on the first one that is not 0.
            if (sentLate) {
                socklen_t size = sizeof lateError;
                ::getsockopt(client->fd, SOL_SOCKET, SO_ERROR, &lateError, &size);
                return lateError != 0;
            }
            char buf[65536];
            ssize_t n = 0;
            // A result of 0 is the server's end of the connection. A negative one just ends this
            // round, and reading goes on at the next call.
            while ((n = ::recv(client->fd, buf, sizeof buf, 0)) > 0)
                received.append(buf, static_cast<size_t>(n));
            // sentLate becomes true only if the socket took the one late byte. The lambda still
            // returns false then, because the reset needs time to come back and is looked for in
            // later calls.
            if (n == 0) sentLate = client->sendSome("x") == 1;
            return false;
        };
        net->start();
        runUntil(resetAfterLateByte, 5);
        EXPECT_TRUE(received == reply) << received.size() << " of " << reply.size() << " bytes";
        EXPECT_TRUE(sentLate);
        // The client had seen the end of the reply: the reset reads as a broken pipe.
        EXPECT_EQ(lateError, EPIPE);
        // The reply went out whole: no timeout of it is reported.
        EXPECT_EQ(log().find(SEND_TIMEOUT_LOG), std::string::npos) << log();
        net->finish();
    }
}

// A reply in two parts arrives as the two joined, also when the socket takes only some of it
// (within the head or within the body) and the rest drains while the scheduler waits.
TEST_F(ClientConnectionsTest, AReplyInTwoPartsArrivesJoined) {
    // The small receive buffer makes the socket fill early, so the large cases leave a remainder
    // that has to go out later, as the client reads.
    constexpr int SMALL_RECEIVE_BUFFER = 4096;
    std::string large;
    for (int i = 0; large.size() < (3 << 20); ++i) large += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string head;
        std::string body;
    };
    // The empty parts cover a reply with nothing to send before or after the other part. The two
    // cases with 3 MiB place the interruption once in the body and once in the head, where the
    // untouched "tail" must still follow.
    const std::vector<Case> cases = {
        {"both small", "HEAD\r\n\r\n", "body"},
        {"no head", "", "body"},
        {"no body", "HEAD\r\n\r\n", ""},
        {"the body is more than the socket takes at once", "HEAD\r\n\r\n", large},
        {"the head is more than the socket takes at once", large, "tail"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case uses the network that the fixture has already set up, and each later one
        // gets its own, so no connection or delivery carries over.
        if (!first) newNetwork();
        first = false;
        probe->ticking = true;
        std::unique_ptr<TestClient> client;
        probe->onBytes = [&](ProbeInterface& p) { p.replyInParts(c.head, c.body); };
        probe->onTick = [&](ProbeInterface& p) {
            if (client) return;
            client = std::make_unique<TestClient>(port, SMALL_RECEIVE_BUFFER);
            p.clients.push_back(client.get());
            client->sendAll(request("parts"));
        };
        net->start();
        runUntil([&] { return client && (client->eof || client->error); }, 10);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->error, 0);
        EXPECT_TRUE(client->eof);
        EXPECT_EQ(client->received.size(), c.head.size() + c.body.size());
        EXPECT_TRUE(client->received == c.head + c.body);
        net->finish();
    }
}

// --- the port across runs

TEST_F(ClientConnectionsTest, BindsAgainRightAfterARunThatClosedConnections) {
    // Two runs on the same port, the second straight after the first. A plain bind would normally
    // be refused while a closed connection lingers in TIME_WAIT, so the second start() is the
    // actual check.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) newNetwork();
        probe->ticking = true;
        // This side closes first, so its end of the connection stays in TIME_WAIT.
        probe->onBytes = [](ProbeInterface& p) { p.reply("bye"); };
        ASSERT_NO_THROW(net->start());
        TestClient client(port);
        probe->clients.push_back(&client);
        client.sendAll(request("hello"));
        runUntil([&] { return client.eof; }, 3);
        EXPECT_EQ(client.received, "bye");
        net->finish();
    }
}

TEST_F(ClientConnectionsTest, BindFailsWhenAnotherSocketListensOnThePort) {
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The wildcard address covers all local addresses, so the two sockets collide whichever of
    // them the scheduler binds to.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    try {
        net->start();
        // ADD_FAILURE records the failure but does not leave the function, unlike FAIL, so the
        // socket opened above is still closed at the end.
        ADD_FAILURE() << "bound a port that another socket listens on";
    } catch (const cRuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "cSocketRTScheduler: socket bind() failed: port " +
                                             std::to_string(port) + ": Address already in use");
    }
    ::close(other);
}

TEST_F(ClientConnectionsTest, EndRunReleasesThePortAndTheConnectionButNotTheBuffer) {
    // The timer gives the scheduler an event to wait for. The request arrives during that wait, so
    // a single doOneEvent() is enough to have it in the buffer.
    probe->timerTimes = {0.2};
    net->start();
    TestClient client(port);
    client.sendAll(request("abc"));
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->held(), request("abc"));
    sim().callEndRun();
    EXPECT_EQ(probe->held(), request("abc"));
    // The connection is closed and the port is free for another listener.
    pollfd pfd{client.fd, POLLIN, 0};
    // The close travels through the TCP stack, so the client waits up to 2 s for it. Both an end
    // of stream and a reset wake the poll, and either is accepted below.
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    client.pump();
    EXPECT_TRUE(client.eof || client.error);
    // A refused connection shows that nobody listens any more, which a closed client connection
    // alone would not prove.
    TestClient refused(port);
    EXPECT_FALSE(refused.connected);
    // A second run of the same scheduler binds again.
    EXPECT_NO_THROW(sched->startRun());
    TestClient again(port);
    EXPECT_TRUE(again.connected);
}

TEST_F(ClientConnectionsTest, ASecondRunInTheSameProcessServesThePortAgain) {
    probe->timerTimes = {0.1};
    net->start();
    // This client stays open on its side when the first run ends, so the second run has to bind
    // while an old connection has not been fully taken down.
    TestClient lingering(port);
    lingering.sendAll(request("open"));
    ASSERT_TRUE(sim().doOneEvent());
    net->finish();
    newNetwork();
    probe->timerTimes = {0.1};
    ASSERT_NO_THROW(net->start());
    TestClient client(port);
    client.sendAll(request("second"));
    ASSERT_TRUE(sim().doOneEvent());
    // Exactly one delivery with exactly the new request: nothing of the first run's "open" has
    // reached the new module.
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, request("second"));
}

// --- a connection that ends leaves no bytes behind

enum class Ending { CLIENT_CLOSES, CLIENT_RESETS, MODULE_CLOSES };

class ConnectionEndingTest : public ClientConnectionsTest,
                             public ::testing::WithParamInterface<Ending> {};

TEST_P(ConnectionEndingTest, DiscardsTheBytesOfAConnectionThatEnded) {
    probe->ticking = true;
    std::unique_ptr<TestClient> first;
    std::unique_ptr<TestClient> second;
    // -1 cannot be a byte count, so the check for 0 also fails if the module never got as far as
    // closing.
    int countAfterEnd = -1;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.requestName() == "GET /half" && GetParam() == Ending::MODULE_CLOSES) {
            p.scheduler().close();
            // Read directly after close(), while the handler is still running: the bytes must be
            // gone by the time close() returns, not at some later event.
            countAfterEnd = p.numBytes;
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!first) {
            p.connectAndAsk(first, "GET /half");
        } else if (!second && simTime() > SimTime(0.1)) {
            // The ending and the new connection happen in the same tick, so the scheduler finds
            // both together. When the module closes, neither condition holds and the first
            // connection has already ended in onBytes.
            if (GetParam() == Ending::CLIENT_CLOSES) first->closeNow();
            if (GetParam() == Ending::CLIENT_RESETS) first->resetNow();
            second = std::make_unique<TestClient>(port);
            second->sendAll(request("XYZ"));
        }
    };
    net->start();
    runUntil([&] { return probe->deliveries.size() == 2; }, 3);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, request("GET /half"));
    // The whole buffer is compared. Bytes left over from the first connection would stand in front
    // of this request and make it longer.
    EXPECT_EQ(probe->deliveries[1].bytes, request("XYZ"));
    if (GetParam() == Ending::CLIENT_CLOSES) {
        EXPECT_NE(log().find(CLIENT_CLOSED_LOG), std::string::npos);
    }
    if (GetParam() == Ending::CLIENT_RESETS) {
        EXPECT_NE(
            log().find("cSocketRTScheduler: socket error " + std::to_string(ECONNRESET) + "\n"),
            std::string::npos);
    }
    if (GetParam() == Ending::MODULE_CLOSES) {
        EXPECT_EQ(countAfterEnd, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ConnectionEndingTest,
                         ::testing::Values(Ending::CLIENT_CLOSES, Ending::CLIENT_RESETS,
                                           Ending::MODULE_CLOSES));

// --- silent and unfinished clients

TEST_F(ClientConnectionsTest, ASilentClientDoesNotDelayAnother) {
    constexpr double GRACE = 3;
    setOption("socketrtscheduler-silent-grace", std::to_string(GRACE));
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("served " + p.requestName()); };
    std::unique_ptr<TestClient> silent;
    std::unique_ptr<TestClient> waiting;
    probe->onTick = [&](ProbeInterface& p) {
        if (!silent) {
            silent = std::make_unique<TestClient>(port);
            p.clients.push_back(silent.get());
        } else if (!waiting && simTime() > SimTime(0.05)) {
            p.connectAndAsk(waiting, "request");
        }
    };
    net->start();
    // The time limit equals the grace time of 3 s, so a scheduler that made the second client wait
    // for the silent one to use up its grace would not pass.
    runUntil([&] { return waiting && waiting->eof; }, GRACE);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->received, "served request");
    EXPECT_LT(sim().getSimTime(), SimTime(GRACE));
    EXPECT_EQ(log().find(SILENT_CLIENT_LOG), std::string::npos);
    // The silent client is not turned away either: with room for both, it keeps its connection
    // while the other is served.
    EXPECT_FALSE(silent->eof);
}

// With every pending place taken, a silent connection gives way only after its grace time,
// and one that trickles gives way at once.
class FullPendingSetTest : public ClientConnectionsTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(FullPendingSetTest, TheConnectionIdleLongestGivesWayToANewClient) {
    const bool trickling = GetParam();
    constexpr long GRACE_USEC = 200000;
    setOption("socketrtscheduler-silent-grace", "0.2");
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("served " + p.requestName()); };
    std::vector<std::unique_ptr<TestClient>> idle;
    std::unique_ptr<TestClient> waiting;
    long idleConnectedUsec = 0;
    probe->onTick = [&](ProbeInterface& p) {
        if (idle.empty()) {
            // The clock is read before the first connection is made, so the measured wait includes
            // the connecting and is never shorter than the real one.
            idleConnectedUsec = usecSinceEpoch(RealTimeClock::now());
            // As many connections as there are pending places, so the client that follows is the
            // one too many. In the trickling case each has sent a single "G", the start of a
            // request that never gets finished.
            for (size_t i = 0; i < ClientConnections::MAX_PENDING_CONNECTIONS; ++i) {
                idle.push_back(std::make_unique<TestClient>(port));
                if (trickling) idle.back()->sendAll("G");
            }
        } else if (!waiting && simTime() > SimTime(0.05)) {
            p.connectAndAsk(waiting, "request");
        }
    };
    net->start();
    runUntil([&] { return waiting && waiting->eof; }, 3);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->received, "served request");
    ASSERT_EQ(probe->deliveries.size(), 1u);
    if (trickling) {
        EXPECT_NE(log().find(IDLE_CLIENT_LOG), std::string::npos);
    } else {
        EXPECT_NE(log().find(SILENT_CLIENT_LOG), std::string::npos);
        // The silent case must show a wait of at least 200000 microseconds, the 0.2 s set above.
        // The trickling case has no such bound, since there the place is given up without waiting
        // for the grace.
        EXPECT_GE(probe->deliveries[0].wallUsec - idleConnectedUsec, GRACE_USEC);
    }
    // Exactly one gave way: the first, the one idle longest.
    idle.front()->pump();
    EXPECT_TRUE(idle.front()->eof);
    for (size_t i = 1; i < idle.size(); ++i) {
        idle[i]->pump();
        EXPECT_FALSE(idle[i]->eof) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SilentOrTrickling, FullPendingSetTest, ::testing::Bool());

TEST_F(ClientConnectionsTest, ClientsConnectingTogetherAllGetTheirReply) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("reply to " + p.requestName()); };
    std::vector<std::unique_ptr<TestClient>> clients;
    const int numClients = 5;
    probe->onTick = [&](ProbeInterface& p) {
        // All five connect and send within one tick, so their requests are waiting together when
        // the scheduler next looks at the port.
        if (!clients.empty()) return;
        for (int i = 0; i < numClients; ++i) {
            clients.push_back(std::make_unique<TestClient>(port));
            p.clients.push_back(clients.back().get());
            clients.back()->sendAll(request("client " + std::to_string(i)));
        }
    };
    auto allDone = [&] {
        // Without this check the loop would find no unfinished client in an empty list and the
        // wait would end before anyone had connected.
        if (clients.empty()) return false;
        for (auto& c : clients)
            if (!c->eof) return false;
        return true;
    };
    net->start();
    runUntil(allDone, 5);
    for (int i = 0; i < static_cast<int>(clients.size()); ++i)
        EXPECT_EQ(clients[static_cast<size_t>(i)]->received,
                  "reply to client " + std::to_string(i));
    EXPECT_EQ(log().find(SILENT_CLIENT_LOG), std::string::npos);
}

TEST_F(ClientConnectionsTest, AHalfHeaderNeverReachesTheModuleAndIsClosedAfterTheTimeout) {
    setOption("socketrtscheduler-connection-timeout", "0.5");
    probe->ticking = true;
    std::unique_ptr<TestClient> half;
    std::unique_ptr<TestClient> next;
    long halfConnectedUsec = 0;
    long timedOutUsec = 0;
    probe->onBytes = [&](ProbeInterface& p) { p.reply("ok"); };
    probe->onTick = [&](ProbeInterface& p) {
        if (!half) {
            half = std::make_unique<TestClient>(port);
            halfConnectedUsec = usecSinceEpoch(RealTimeClock::now());
            p.clients.push_back(half.get());
            // The header breaks off in the middle of its first line, so there is no complete
            // request to hand over. The second client asks in the same tick and must be served
            // while this one is still incomplete.
            half->sendAll("GET / HT");
            p.connectAndAsk(next, "next");
        } else if (timedOutUsec == 0 && log().find(CONNECTION_TIMEOUT_LOG) != std::string::npos) {
            timedOutUsec = usecSinceEpoch(RealTimeClock::now());
        }
    };
    net->start();
    runUntil([&] { return next && next->eof && half->eof; }, 4);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    EXPECT_TRUE(half->eof);
    // The connection is closed without any answer, not even an error reply.
    EXPECT_TRUE(half->received.empty());
    ASSERT_GT(timedOutUsec, 0);
    EXPECT_GE(timedOutUsec - halfConnectedUsec, 500000);
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, request("next"));
}

TEST_F(ClientConnectionsTest, AClientThatAbortsBeforeItIsAcceptedDoesNotEndTheRun) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("ok"); };
    std::unique_ptr<TestClient> next;
    probe->onTick = [&](ProbeInterface& p) {
        if (next) return;
        // The client lives only inside this handler and resets before the handler returns, so the
        // scheduler comes to a connection that is already dead. The regular client behind it shows
        // that accepting goes on.
        TestClient aborting(port);
        aborting.resetNow();
        p.connectAndAsk(next, "next");
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
}

}  // namespace
