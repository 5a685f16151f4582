#ifndef VELMO_WALKANSWERS_H
#define VELMO_WALKANSWERS_H

#include "CallRecord.h"

#include <QList>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

class BaseModel;
class BaseService;
struct CallerContext;

// How a reading method of a service answers after a walk over files its
// caller named: the walk (CallerWalkQueue) reads them off the main thread,
// then the answer is made on the main thread in slices and the reply sent
// after the last one. A service that has such methods holds one of these and
// hands every such method to answerAfterWalk, with the caller's record from
// its permission step where it has one. The bus call is known by its record
// (CallRecord): while its answer is pending the record holds its sender's
// later calls to the service (SenderOrder), and it is let go once the reply
// has left.
class WalkAnswers
{
public:
    explicit WalkAnswers(BaseService &service);
    WalkAnswers(const WalkAnswers &) = delete;
    WalkAnswers &operator=(const WalkAnswers &) = delete;

    // A walk over files for a caller; `stop` turns true when the caller has
    // left.
    using WalkStep = std::function<void(const std::atomic<bool> &stop)>;

    // Whose filesystem rights a walk reads with: the caller's own (as
    // BaseService::runWithCallerRights chooses them), or the daemon's, for
    // what the daemon looks at on the caller's behalf.
    enum class Rights { Caller, Daemon };

    // A walk and how it runs.
    struct Walk {
        Walk(WalkStep s, Rights r = Rights::Caller) : step(std::move(s)), rights(r) {}
        WalkStep step;
        Rights rights;
        // The entries the walk has read so far, when it counts them: it is
        // then given up only when it reads none for the walk time limit,
        // however long it runs in all.
        std::shared_ptr<std::atomic<std::uint64_t>> progress;
        // The walk of a change the permission step let through (set from
        // the call's record): made whether or not its caller stays.
        bool change = false;
        // The caller may change the exec policy (the permission step's
        // verdict): walks of other users given up never refuse its walk.
        bool administrator = false;
    };

    // The out value of a method that answers its code alone.
    struct NoOut {
    };

    // How a method answers after its walk, on the main thread: `begin` first
    // (false ends the answer at once with `code`, else it sets the number of
    // `items`), then `step` once for every item in order, then `end`, which
    // gives the code. `out` is the method's QDBus out value. `begin` or a
    // step may ask for one more walk first (walkFirst): it is made again
    // after that walk, which it then finds done.
    template <typename Out>
    struct Answer {
        std::function<bool(Out &out, int &code, size_t &items)> begin;
        std::function<void(size_t item, Out &out)> step;
        std::function<int(Out &out)> end;
    };

    // A method that reads files its caller named: `walk` reads them and
    // fills results of its own; `answer` builds the method's answer from them
    // on the main thread.
    // Served for a bus call of `method` itself, every walk of the answer
    // waits its turn in CallerWalkQueue off the main thread (a walk given up
    // or refused answers -4 with `out` as the method left it), and the answer
    // is made in slices of a few milliseconds; the answers being made take
    // turns by their callers' uids, one slice a turn (AnswerTurns), so other
    // calls are served between them. The reply is marshalled and sent off the
    // main thread when the last slice ends (ReplySender). A caller that
    // leaves meanwhile stops a view or lookup (no reply); a change is made to
    // its end. While a slice runs, the call's record is the service's current
    // one, so permission steps made inside the answer name that caller and
    // read the verdicts decided for the call. The caller's record `caller`
    // (with the scene tag it gave `model`), when the method hands one in, is
    // off the caller stack during the walks and between slices, and back on
    // it, with its tag, while a slice runs.
    // In-process calls, and calls made inside another method or answer, walk
    // and answer at once. When the caller's identity cannot be taken on the
    // answer is 0 with `out` as the method left it.
    template <typename Out>
    int answerAfterWalk(const char *method, std::unique_ptr<CallerContext> caller, BaseModel *model, Walk walk,
                        Answer<Out> answer, Out &out)
    {
        auto run = std::make_shared<AnswerRun<Out>>(std::move(answer));
        const std::shared_ptr<CallRecord> call = busCallOf(method);
        if (!call) {
            if (!answerAtOnce(caller.get(), std::move(walk), *run))
                return 0;
            out = std::move(run->out);
            return run->code;
        }
        // A view (an answer that is a list) whose caller's uid has no room
        // left for replies its callers have not read is refused before its
        // walk (ReplyGate), with `out` as the method left it; one that waited
        // behind its caller's earlier calls, whose replies may still be on
        // their way, is looked at only at its turn.
        constexpr bool list = IsList<Out>::value;
        const bool view = list && !call->change;
        if (view && !call->waited && viewRefused(*call))
            return kRefusedView;
        // Refused, the call answers -4 with `out` as the method left it.
        (void)queueWalk(call, std::move(caller), model, std::move(walk), std::move(run), replyOf(0, out), view);
        return 0;
    }

    // Inside an answer's `begin` or step: `walk` runs before the answer goes
    // on, and that `begin` or step is made again after it.
    void walkFirst(Walk walk);

private:
    using SliceClock = std::chrono::steady_clock;

    // The answers that are lists (views); a view refused for its caller's
    // unread replies answers kRefusedView.
    template <typename T>
    struct IsList : std::false_type {
    };
    template <typename T>
    struct IsList<QVector<T>> : std::true_type {
    };
    template <typename T>
    struct IsList<QList<T>> : std::true_type {
    };
    static constexpr int kRefusedView = -4;
    static bool viewRefused(const CallRecord &call);

    // A reply's arguments: the code, then the out value, if any.
    template <typename Out>
    static QVariantList replyOf(int code, const Out &out)
    {
        if constexpr (std::is_same_v<Out, NoOut>)
            return QVariantList{code};
        else
            return QVariantList{code, QVariant::fromValue(out)};
    }

    // What an answer does next.
    enum class Next { Done, More, Walk };

    // An answer after a walk, made in slices.
    class SlicedAnswer
    {
    public:
        virtual ~SlicedAnswer() = default;
        // Goes on with the answer until it is complete (Done), `until` has
        // passed (More), or it asks for a walk (Walk, in `asked`).
        virtual Next runUntil(SliceClock::time_point until) = 0;
        // The reply's arguments once complete: the code, then the out value.
        virtual QVariantList replyArguments() const = 0;
        // Whether the answer went through items (and may hold much).
        virtual bool hadItems() const = 0;

        // The walk the answer waits for.
        std::unique_ptr<Walk> asked;
    };

    // An Answer run step by step, with its out value.
    template <typename Out>
    class AnswerRun : public SlicedAnswer
    {
    public:
        explicit AnswerRun(Answer<Out> answer) : m_answer(std::move(answer)) {}

        Next runUntil(SliceClock::time_point until) override
        {
            if (!m_begun) {
                const bool go = m_answer.begin(out, code, m_items);
                if (asked)
                    return Next::Walk;
                m_begun = true;
                if (!go)
                    return Next::Done;
            }
            const bool timed = until != SliceClock::time_point::max();
            while (m_next < m_items) {
                m_answer.step(m_next, out);
                if (asked)
                    return Next::Walk;
                ++m_next;
                if (timed && m_next < m_items && SliceClock::now() >= until)
                    return Next::More;
            }
            code = m_answer.end(out);
            return Next::Done;
        }
        QVariantList replyArguments() const override { return replyOf(code, out); }
        bool hadItems() const override { return m_items > 0; }

        Out out;
        int code = 0;

    private:
        Answer<Out> m_answer;
        bool m_begun = false;
        size_t m_items = 0;
        size_t m_next = 0;
    };

    // An answer whose slices are being made for a bus call.
    struct PendingAnswer;

    // The record of the bus call of `method` itself that the service runs
    // for, when its answer is still to be made; else null.
    std::shared_ptr<CallRecord> busCallOf(const char *method) const;
    // An answer made at once, its walks in this thread; false when the
    // caller's rights cannot be taken on.
    bool answerAtOnce(const CallerContext *caller, Walk walk, SlicedAnswer &answer);
    // Runs `answer` to its next stop with `until`, as the answer that
    // walkFirst speaks for.
    Next runAnswer(SlicedAnswer &answer, SliceClock::time_point until);
    // The deferred form of answerAfterWalk; false (nothing deferred) when the
    // caller's identity cannot be read. A call that wants no reply gets no
    // walk unless it is a change; one that the walk queue refuses is answered
    // -4 with an empty out value. A view is refused too, at its turn, when
    // its caller's uid has no room left for its reply.
    bool queueWalk(const std::shared_ptr<CallRecord> &call, std::unique_ptr<CallerContext> caller,
                   BaseModel *model, Walk walk, std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused,
                   bool view);
    // Queues the next walk of a pending answer; its answer goes on in turns
    // after it.
    void startWalk(const std::shared_ptr<PendingAnswer> &pending, Walk walk, bool continuation);
    // Ends a pending answer: hands its reply (the arguments `args`, with the
    // answer's data `keep`) to the reply sender with the call's record, or
    // lets the record go when no reply is wanted.
    void end(PendingAnswer &pending, const QVariantList &args, std::shared_ptr<void> keep = nullptr);
    // Runs one slice of a pending answer, and sends the reply after the last
    // one; true when the answer needs no more slices.
    bool answerSlice(const std::shared_ptr<PendingAnswer> &pending);

    BaseService &m_service;
    // The answer whose begin or step is running.
    SlicedAnswer *m_running = nullptr;
};

#endif
