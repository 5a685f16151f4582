#ifndef VELMO_CALLRECORD_H
#define VELMO_CALLRECORD_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

struct CallerContext;
struct CallerIdentity;

// One bus call of a service, from its arrival to its reply. It is made where
// the call arrives (the adaptor's forwardToService) and read by every later
// step: the permission step, the walks and answers, the reply. A call that
// waits (behind an earlier call of its sender, or for a walk) is held by its
// record alone.
struct CallRecord
{
    CallRecord() = default;
    CallRecord(const CallRecord &) = delete;
    CallRecord &operator=(const CallRecord &) = delete;
    // A record whose reply was left for later tells `onAnswered` when it
    // goes, however its answer ended (sent, refused, or dropped for a
    // caller that left).
    ~CallRecord()
    {
        if (deferred && onAnswered)
            onAnswered();
    }

    // The method (an adaptor's string literal).
    const char *method = "";
    // Makes the call with its in-arguments as parsed (held here, and let go
    // once the call is made): calls the service's slot, gives the reply's
    // arguments (its code, then its out-values).
    std::function<QVariantList()> make;
    // What the reply is made from and where it goes.
    QDBusMessage call;
    // Keeps of `call` only what its reply needs (its serial, its sender,
    // whether a reply is wanted, its names), in a message of the daemon's
    // own: the message read from the bus, with its arguments, is let go.
    // libdbus counts every message read and not yet let go against what the
    // daemon reads ahead, so a call that waits, or whose answer is made
    // later, holds nothing of that. False (`call` kept whole) for a message
    // that did not come from the bus. `large`: the message holds much (the
    // daemon's connection is looked at again once it has gone).
    bool keepReplyTargetOnly(bool large);
    // The same light message made from `call` into `target` (`call` is
    // left as it is); false, `target` untouched, where `call` did not come
    // from the bus.
    static bool replyTargetOf(const QDBusMessage &call, QDBusMessage &target);
    QDBusConnection bus{QString()};
    QString sender;
    bool replyWanted = false;

    // Who sent the call (its uid and the identity its walks take on),
    // read once on its arrival: at once for a call that waits behind its
    // sender's earlier ones, else when the call first asks for it while it
    // is made, and before its arrival ends for one answered later; null
    // until then. Read through BaseService, which asks nothing of the bus
    // or the peer cache about the call afterwards.
    std::shared_ptr<const CallerIdentity> identity;

    // The method changes policy: its permission step checks the user or the
    // authorisation. A change is made to its end whether or not its caller
    // stays; only views and lookups are dropped when their caller leaves.
    bool change = false;
    // The call waited behind its sender's earlier calls before it was made.
    bool waited = false;
    // The reply is sent after the method returned (after a walk).
    bool deferred = false;
    std::function<void()> onAnswered;

    // The permission step's verdict for each pair of flags (check the
    // user, check the authorisation), decided once for the call: at its
    // arrival for a call that waits, else at its first step. Later steps
    // of the same call read it and ask nothing again.
    struct Verdict {
        bool decided = false;
        bool onStack = false;
        int result = 0;
        unsigned int uid = 0;
        int pid = 0;
        int callerType = -1;
        QString program;
        int identityBound = -1;
    };
    Verdict verdicts[4];
    static int verdictIndex(bool checkUser, bool checkAuth) { return (checkUser ? 2 : 0) + (checkAuth ? 1 : 0); }
};

#endif
