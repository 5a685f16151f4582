#ifndef VELMO_BASESERVICE_H
#define VELMO_BASESERVICE_H

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "ReplySize.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class BaseModel;
struct CallerContext;
struct FileAccessIdentity;
class QDBusConnection;
class HostContext;

// Base of every service object on the bus.
class BaseService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit BaseService(QObject *parent = nullptr) : QObject(parent) {}
    ~BaseService() override = default;

    virtual QString serviceName() const { return QString(); }
    virtual QString connectionName() const { return QStringLiteral("com.tarun.velmo.connection"); }
    virtual int serviceType() const { return 0; }
    virtual QString objectPath() const { return QString(); }

    void setHostContext(HostContext *host) { m_host = host; }
    void attachHostContext(HostContext *host) { m_host = host; }
    HostContext *hostContext() const { return m_host; }

protected:
    // The permission step that every service method runs first: fills
    // `caller` with this service's module tag and ids and the two flags,
    // asks the host context, then sets the scene tag of `model` (when one is
    // given) from the caller's classification. Returns 0 or -500 to -505.
    int checkPermission(CallerContext &caller, bool checkUser, bool checkAuth, BaseModel *model);

    // The wallpaper service's form of the step: always asks for both the user
    // and the authorisation check, takes the sender from the current bus
    // message (empty when not serving a bus call) and sets no scene tag.
    int checkBothPermissions(CallerContext &caller);

    // What a service names to the permission check (module tag, permission
    // id, module id); services override.
    virtual QString permissionModule() const { return QString(); }
    virtual int permissionId() const { return -1; }
    virtual int permissionModuleId() const { return -1; }

    // The last step of a method whose reply holds a list: `code` when the
    // reply (`code`, then `out`) fits the bus; otherwise `failCode` with
    // `out` emptied, after one log line naming `method`, the caller's uid
    // and the size (see ReplySize).
    template <typename Out>
    int fitReply(const char *method, int code, Out &out, int failCode) const
    {
        ReplySize size;
        size << code << out;
        if (size.fits() || replyFits(method, callerUid(), size))
            return code;
        out = Out();
        return failCode;
    }

    // The uid of the caller the service runs for (as runWithCallerRights
    // chooses it; the daemon's own outside a bus call), -1 when the bus
    // cannot name it.
    long callerUid() const;

    // Runs `work` (filesystem access for the caller, such as listing a
    // directory tree it named) with the caller's own filesystem rights: the
    // caller of `caller` when its permission step named one, else of the
    // call this one runs in, else of the running bus message. Root callers
    // and work outside a bus call keep the daemon's rights. False, without
    // running `work`, when the caller's identity cannot be taken on.
    bool runWithCallerRights(const CallerContext *caller, const std::function<void()> &work) const;

    // The identity that runWithCallerRights takes on for the same caller,
    // for work done in another process (CallerFileOpener). False when the
    // caller's identity cannot be read.
    bool callerFsIdentity(const CallerContext *caller, FileAccessIdentity &id) const;

    // A walk over files for a caller (see CallerWalkQueue); `stop` turns true
    // when the caller has left.
    using WalkStep = std::function<void(const std::atomic<bool> &stop)>;

    // How a reading method answers after its walk, on the main thread:
    // `begin` first (false ends the answer at once with `code`, else it sets
    // the number of `items`), then `step` once for every item in order, then
    // `end`, which gives the code. `out` is the method's QDBus out value.
    template <typename Out>
    struct WalkAnswer {
        std::function<bool(Out &out, int &code, size_t &items)> begin;
        std::function<void(size_t item, Out &out)> step;
        std::function<int(Out &out)> end;
    };

    // A reading method that walks files its caller named: `walk` reads them
    // with the caller's rights (as runWithCallerRights chooses them) and
    // fills results of its own; `answer` builds the method's answer from
    // them on the main thread.
    // Served for a bus call of `method` itself, the walk waits its turn in
    // CallerWalkQueue off the main thread, and the answer is made in slices
    // of a few milliseconds, each on a turn of the event loop of its own, so
    // other calls are served between them; the reply is sent when the last
    // slice ends, and a caller that leaves meanwhile stops the slices (no
    // reply). The caller's record `caller` (with the scene tag it gave
    // `model`) is off the caller stack during the walk and between slices,
    // and back on it, with its tag and its bus name, while a slice runs.
    // In-process calls, and calls made inside another method, walk and
    // answer at once. When the caller's identity cannot be taken on the
    // answer is 0 with an empty `out`.
    template <typename Out>
    int answerAfterWalk(const char *method, std::unique_ptr<CallerContext> caller, BaseModel *model,
                        WalkStep walk, WalkAnswer<Out> answer, Out &out)
    {
        auto run = std::make_shared<WalkAnswerRun<Out>>(std::move(answer));
        if (!servesBusCallOf(method)) {
            const std::atomic<bool> never{false};
            if (!runWithCallerRights(caller.get(), [&] { walk(never); }))
                return 0;
            run->runUntil(SliceClock::time_point::max());
            out = std::move(run->out);
            return run->code;
        }
        (void)queueWalk(std::move(caller), model, std::move(walk), std::move(run),
                        QVariantList{0, QVariant::fromValue(Out())});
        return 0;
    }

    // Unique bus name of the caller of the running D-Bus method (or of the
    // walk whose answer is being made), or empty when the service is not
    // running for a bus call.
    QString busSender() const
    {
        if (!m_answeringFor.isEmpty())
            return m_answeringFor;
        return calledFromDBus() ? message().service() : QString();
    }

    HostContext *m_host = nullptr;

private:
    // Whose rights work for `caller` runs with: the connection to ask about
    // it (none for a caller known to be root or outside a bus call), its
    // sender and the uid already known for it (-1 when none).
    void rightsHolder(const CallerContext *caller, QDBusConnection *&bus, QString &sender, long &knownUid) const;

    // Whether the service runs for a bus call of `method` itself.
    bool servesBusCallOf(const char *method) const;

    using SliceClock = std::chrono::steady_clock;

    // An answer after a walk, made in slices.
    class SlicedAnswer
    {
    public:
        virtual ~SlicedAnswer() = default;
        // Goes on with the answer until it is complete (true) or `until` has
        // passed (false: more to do).
        virtual bool runUntil(SliceClock::time_point until) = 0;
        // The reply's arguments once complete: the code, then the out value.
        virtual QVariantList replyArguments() const = 0;
    };

    // A WalkAnswer run step by step, with its out value.
    template <typename Out>
    class WalkAnswerRun : public SlicedAnswer
    {
    public:
        explicit WalkAnswerRun(WalkAnswer<Out> answer) : m_answer(std::move(answer)) {}

        bool runUntil(SliceClock::time_point until) override
        {
            if (!m_begun) {
                m_begun = true;
                if (!m_answer.begin(out, code, m_items))
                    return true;
            }
            const bool timed = until != SliceClock::time_point::max();
            while (m_next < m_items) {
                m_answer.step(m_next++, out);
                if (timed && m_next < m_items && SliceClock::now() >= until)
                    return false;
            }
            code = m_answer.end(out);
            return true;
        }
        QVariantList replyArguments() const override { return QVariantList{code, QVariant::fromValue(out)}; }

        Out out;
        int code = 0;

    private:
        WalkAnswer<Out> m_answer;
        bool m_begun = false;
        size_t m_items = 0;
        size_t m_next = 0;
    };

    // An answer whose slices are being made for a bus call.
    struct PendingAnswer;

    // The deferred form of answerAfterWalk; false (nothing deferred) when the
    // caller's identity cannot be read. A call that wants no reply gets no
    // walk; one that the walk queue refuses is answered -4 with an empty out
    // value.
    bool queueWalk(std::unique_ptr<CallerContext> caller, BaseModel *model, WalkStep walk,
                   std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused);
    // Runs one slice of a pending answer, and sends the reply after the last
    // one or has the next one run at a later turn of the event loop.
    void answerSlice(const std::shared_ptr<PendingAnswer> &pending);

    // The bus name of the caller whose walk's answer is being made.
    QString m_answeringFor;

    int runPermissionStep(CallerContext &caller, bool checkUser, bool checkAuth, bool senderFromOuter,
                          BaseModel *model);
};

#endif
