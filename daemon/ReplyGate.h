#ifndef VELMO_REPLYGATE_H
#define VELMO_REPLYGATE_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

// Every reply of the daemon passes here before it goes out.
//
// The bus keeps each message it read from the daemon counted against the
// daemon's connection until its recipient has read it, and once that passes
// its limit for one connection (max_incoming_bytes, 127 MiB on the system
// bus) it reads nothing more from the daemon: a few callers that ask for
// large replies and read none of them would hold every other caller (and
// the daemon's memory would fill with what it cannot send). So each uid has
// a share of what the bus may hold for the daemon: before a reply goes out
// the gate knows a bound on what each caller connection has not read yet,
// and a reply that would take its uid past its share, or the daemon past
// its total, does not go:
// - a large reply that has a code for "too large for the bus" (every list
//   view and whole-list read) is refused with that code, one log line per
//   caller connection; a view is refused before its walk, where its uid has
//   no room left for it (no answer is made for nothing);
// - any other reply is held, in order, and sent once the bus says that its
//   caller has read enough; once a connection holds replies, its later ones
//   wait behind them. Held replies are small; a small list beyond its uid's
//   allowance of held bytes is refused instead. The bus lets a connection
//   wait for at most 128 replies, which bounds the rest.
// A small reply to a uid within its share always goes at once.
//
// What a connection has not read is bounded by what the bus last said it
// holds for it (GetConnectionStats' OutgoingBytes, asked on BusQuery's own
// connection, never queued behind the daemon's traffic; the daemon's own
// IncomingBytes for its total) plus what was sent to it since, and by all
// that was sent to it. Replies that keep a uid well within its share cost a
// few additions; the bus is asked only when a reply would pass a budget
// (about the uid's connections whose figures may have changed, all at
// once), and every 150 ms about the uids whose connections hold replies. A
// connection is forgotten when it leaves the bus (BusPeerCache's watch) or
// the bus no longer knows it. Where the bus does not answer the question (a
// bus built without its statistics, or one that refuses them to root), one
// line says so at the first reply and replies are limited by their size
// alone (ReplySize).
//
// Safe to use from any thread; held replies are sent from the main thread.
class ReplyGate : public QObject
{
public:
    static ReplyGate &instance();

    // A uid's share of what the bus holds for the daemon: room for the
    // largest reply the daemon sends (ReplySize::kLimit) and a little more.
    static constexpr qint64 kUidShare = 40 * 1024 * 1024;
    // What the bus may hold for the daemon in all when a large reply is
    // sent, and when a small one is sent to a uid that holds more than
    // kSmallFloor: well below the bus's 127 MiB.
    static constexpr qint64 kLargeTotal = 80 * 1024 * 1024;
    static constexpr qint64 kSmallTotal = 84 * 1024 * 1024;
    static constexpr qint64 kSmallFloor = 1024 * 1024;
    // The total for a caller who may change policy: whatever the other uids
    // hold (kSmallTotal at most), its own share still fits below the bus's
    // 127 MiB. Such a caller is never refused or held for what others hold.
    static constexpr qint64 kAdminTotal = kSmallTotal + kUidShare;
    // A reply up to this size is small: held when it must wait, and a list
    // refused only beyond its uid's allowance of held replies (held replies
    // are kept in the daemon's memory).
    static constexpr qint64 kSmallReply = 64 * 1024;
    static constexpr qint64 kHeldAllowance = 4 * 1024 * 1024;

    // The reply `reply` (code, then out-values) to `call` of `method`, which
    // Qt is about to send on `bus`: true when it may go now; false when the
    // gate has taken it and sends it itself later.
    bool admit(const QDBusConnection &bus, const QDBusMessage &call, const char *method, const QVariantList &reply);
    // The same for a reply made already (a method return or an error) of
    // `bytes`, to `call` on `bus`: held when it must wait, never refused.
    bool admit(const QDBusConnection &bus, const QDBusMessage &call, const QDBusMessage &reply, qint64 bytes);

    // How the gate tells whether a uid may change policy (main thread;
    // asked only of a reply that the daemon's total would refuse or hold,
    // and kept a moment).
    void judgeAdministrators(std::function<bool(uid_t)> mayChangePolicy);

    // A reply that would answer its failure code when refused (a list),
    // of `bytes`, about to be made for `sender` (of `uid`, -1 when unknown)
    // on the daemon's connection named `connection` (DbusManager; main
    // thread): true when it may go (a large one is then counted, and admit
    // does not count it again; a small one that must wait is held by admit);
    // false, after one log line per caller connection, when the caller's
    // uid has no room for it (a small one: nor allowance to have it held).
    bool roomFor(const QString &connection, const QString &sender, long uid, const char *method, qint64 bytes);

    // A reply made already, of `bytes`, to `call` on `bus` (the deferred
    // replies of WalkAnswers). Send: it goes now (counted); Refuse: the
    // caller's uid has no room for it, and it is large or past the uid's
    // allowance of held bytes (one log line per caller connection; the
    // caller answers its failure code instead); Held: the gate has taken it
    // and sends it later.
    enum class Verdict { Send, Refuse, Held };
    // `view` says the reply answers a view (its size is then the uid's last
    // view's).
    Verdict pass(const QDBusConnection &bus, const QDBusMessage &call, const QDBusMessage &reply, qint64 bytes,
                 bool view);
    // A large reply that pass() let go, to `call` on `bus`, has been laid out
    // and handed to the connection now (the bus shows it a while later).
    void handedOver(const QDBusConnection &bus, const QDBusMessage &call);

    // Whether a view for `sender` on `bus` is refused before its walk (one
    // log line per caller connection): a reply of its uid was refused and it
    // has not read since, or what it has not read and this view (counted as
    // large as its last one) would pass its share. `atTurn`: the view's walk
    // is about to start (on its walk thread), and it first waits, a while at
    // most, for the uid's views answered before it to pass the gate (the
    // walks of one uid run one at a time: a view's walk would otherwise run
    // while the one before it is answered and sent, and its answer be made
    // for nothing), then as long again at most for the large replies to its
    // caller's connection handed over lately (its caller's earlier calls are
    // made before it) to show in the bus's figures.
    bool refusesView(const QDBusConnection &bus, const QString &sender, const char *method, bool atTurn);
    // A view being answered for `sender`, from its walk until its reply has
    // passed the gate (or the answer is dropped): held while the returned
    // token lives.
    std::shared_ptr<void> viewAnswering(const QDBusConnection &bus, const QString &sender);

private:
    ReplyGate();

    using Clock = std::chrono::steady_clock;

    // A large reply counted as sent: its bytes, and when it was handed to
    // the connection (while `handed` is false, it is still being laid out).
    struct Recent {
        Clock::time_point at;
        qint64 bytes = 0;
        bool handed = false;
    };
    // A reply the gate holds: sent as it is once its caller has room.
    struct HeldReply {
        QDBusMessage reply;
        qint64 bytes = 0;
    };
    // A caller connection: a bound on what it has not read of the daemon's
    // replies (`base`, the bus's figure when last asked, plus `sent` since),
    // and the replies held for it, in order.
    struct Peer {
        QString key;
        QDBusConnection bus{QString()};
        QString sender;
        uid_t uid = 0;
        qint64 base = 0;
        qint64 sent = 0;
        // Answers applied so far, and when the last one was asked.
        quint64 asks = 0;
        Clock::time_point askedAt{};
        std::deque<HeldReply> held;
        // The large replies sent lately: the bus may not show them yet.
        std::deque<Recent> recent;
        bool logged = false;
        qint64 bound() const { return base + sent; }
    };
    // A uid: the sum of its connections' bounds, the bytes of the replies
    // held for it, the views being answered for it and the size of its last
    // view's reply, and whether a reply of its was refused since it last
    // read.
    struct UidState {
        qint64 bound = 0;
        qint64 held = 0;
        int views = 0;
        qint64 lastView = 0;
        bool over = false;
        // Whether it may change policy (-1: not asked), and when asked.
        int administrator = -1;
        Clock::time_point judgedAt{};
    };
    // A question to the bus about one connection (none: the daemon's own),
    // with what its answer replaces.
    struct Question {
        std::shared_ptr<Peer> peer;
        QString name;
        quint64 asks = 0;
        qint64 sentAtAsk = 0;
        qint64 recentAtAsk = 0;
    };
    // The bytes of the large replies in `recent` not handed to the
    // connection yet or handed within kRecent before `now` (older ones are
    // dropped).
    static qint64 recentBytes(std::deque<Recent> &recent, Clock::time_point now);
    // Stamps the first large reply of `recent` not handed yet.
    static void stampHanded(std::deque<Recent> &recent, Clock::time_point now);
    // When the large replies to `peer` handed over lately show in the bus's
    // figures (kRecent after their handover; never, for one not handed over
    // yet); min() when there are none. Called with m_lock held.
    static Clock::time_point recentShown(const Peer &peer);

    // The gate works; false where the bus does not say what was read (after
    // the one log line at the first look).
    bool working(const QDBusConnection &bus);
    // The peer of `sender` on `bus`, made when new (with `uid` when known,
    // else as the peer cache names it; asked with `lock` released); null
    // when it cannot be named.
    std::shared_ptr<Peer> peerOf(const QDBusConnection &bus, const QString &sender, long uid,
                                 std::unique_lock<std::mutex> &lock);
    // The peer of a reply to `sender` on `bus`, with `lock` taken; null
    // where the gate does not apply: no sender, no working gate, a peer that
    // cannot be named.
    std::shared_ptr<Peer> enter(const QDBusConnection &bus, const QString &sender, long uid,
                                std::unique_lock<std::mutex> &lock);
    // The daemon's total: the smaller of the sum of the peers' bounds and
    // what the bus last said it holds for the daemon, with what was sent
    // since.
    qint64 total() const;
    // Whether a reply of `bytes` to `peer` keeps the budgets (those of a
    // caller who may change policy when `administrator`).
    bool fits(const Peer &peer, qint64 bytes, bool administrator = false) const;
    // Whether `uid` may change policy (asked on the main thread, with
    // `lock` released meanwhile, unless known of late).
    bool administrator(uid_t uid, std::unique_lock<std::mutex> &lock);
    // Whether a reply of `bytes` to `peer` keeps the budgets, the caller
    // being asked whether it may change policy only where the daemon's
    // total is all that keeps it back.
    bool fitsFor(const std::shared_ptr<Peer> &peer, qint64 bytes, std::unique_lock<std::mutex> &lock);
    // Whether what `state`'s uid has not read leaves room for a view as
    // large as its last one.
    bool viewRoom(const UidState &state) const;
    // Counts `bytes` sent to `peer`; `later`: a large reply is handed to the
    // connection later (handedOver), else at once.
    void count(Peer &peer, qint64 bytes, bool later = false);
    // Sets the bound of `peer`, keeping the sums.
    void setBound(Peer &peer, qint64 base, qint64 sent);
    // Asks the bus about the connections of `uids` whose figures are older
    // than `fresh` (and about the daemon's own connection when `total`), all
    // at once, with `lock` released meanwhile, and applies the answers.
    void refresh(const QList<uid_t> &uids, bool total, Clock::duration fresh, std::unique_lock<std::mutex> &lock);
    // Whether a reply of `bytes` to `peer` may go now: it keeps the budgets
    // (on the bus's own figures when the bounds say it would not) and the
    // connection holds no reply.
    bool hasRoom(const std::shared_ptr<Peer> &peer, qint64 bytes, std::unique_lock<std::mutex> &lock);
    // Whether `uid` may have `bytes` more held.
    bool mayHold(uid_t uid, qint64 bytes) const;
    void hold(Peer &peer, const QDBusMessage &reply, qint64 bytes);
    // The decision for a reply of `bytes` to `peer`; a reply held is the one
    // `toHold` makes.
    Verdict judge(const std::shared_ptr<Peer> &peer, qint64 bytes, bool refusable, bool later, const char *method,
                  const std::function<QDBusMessage()> &toHold, std::unique_lock<std::mutex> &lock);
    // One log line for the connection of `peer`, the first time it is
    // refused or held.
    void logOnce(Peer &peer, const char *method);
    void forgetPeer(const std::shared_ptr<Peer> &peer);
    // Main thread: asks about the connections that hold replies and sends
    // what they have room for now.
    void release();
    // The departure of `sender` from the daemon's connection `connection`.
    void forget(const QString &connection, const QString &sender);

    std::mutex m_lock;
    // Told when a view has passed the gate.
    std::condition_variable m_viewsPassed;
    enum class Works { Unknown, Yes, No } m_works = Works::Unknown;
    QHash<QString, std::shared_ptr<Peer>> m_peers;
    QHash<uid_t, UidState> m_uids;
    // The sum of every peer's bound, and what the bus last said it holds for
    // the daemon's own connection (-1: never asked) with what was sent since.
    qint64 m_total = 0;
    QDBusConnection m_daemonBus{QString()};
    qint64 m_daemonBase = -1;
    qint64 m_daemonSent = 0;
    std::deque<Recent> m_daemonRecent;
    quint64 m_daemonAsks = 0;
    // The connection and method of the reply roomFor counted last, which
    // admit then lets go without counting it again.
    QString m_countedKey;
    QString m_countedMethod;
    QTimer *m_releaseTimer = nullptr;
    std::function<bool(uid_t)> m_mayChangePolicy;
};

#endif
