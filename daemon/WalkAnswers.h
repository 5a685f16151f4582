#ifndef VELMO_WALKANSWERS_H
#define VELMO_WALKANSWERS_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class BaseModel;
class BaseService;
struct CallerContext;

// How a reading method of a service answers after a walk over files its
// caller named: the walk (CallerWalkQueue) reads them off the main thread,
// then the answer is made on the main thread in slices and the reply sent
// after the last one. A service that has such methods holds one of these and
// hands every such method to answerAfterWalk, with the caller's record from
// its permission step where it has one.
class WalkAnswers
{
public:
    explicit WalkAnswers(BaseService &service);
    WalkAnswers(const WalkAnswers &) = delete;
    WalkAnswers &operator=(const WalkAnswers &) = delete;

    // A walk over files for a caller; `stop` turns true when the caller has
    // left.
    using WalkStep = std::function<void(const std::atomic<bool> &stop)>;

    // How a method answers after its walk, on the main thread: `begin` first
    // (false ends the answer at once with `code`, else it sets the number of
    // `items`), then `step` once for every item in order, then `end`, which
    // gives the code. `out` is the method's QDBus out value.
    template <typename Out>
    struct Answer {
        std::function<bool(Out &out, int &code, size_t &items)> begin;
        std::function<void(size_t item, Out &out)> step;
        std::function<int(Out &out)> end;
    };

    // A reading method that walks files its caller named: `walk` reads them
    // with the caller's rights (as BaseService::runWithCallerRights chooses
    // them) and fills results of its own; `answer` builds the method's answer
    // from them on the main thread.
    // Served for a bus call of `method` itself, the walk waits its turn in
    // CallerWalkQueue off the main thread, and the answer is made in slices
    // of a few milliseconds, each on a turn of the event loop of its own, so
    // other calls are served between them; the reply is sent when the last
    // slice ends, and a caller that leaves meanwhile stops the slices (no
    // reply). While a slice runs, the service's busSender() is the caller's
    // bus name, so permission steps made inside the answer name that caller.
    // The caller's record `caller` (with the scene tag it gave `model`), when
    // the method hands one in, is off the caller stack during the walk and
    // between slices, and back on it, with its tag, while a slice runs.
    // In-process calls, and calls made inside another method, walk and
    // answer at once. When the caller's identity cannot be taken on the
    // answer is 0 with an empty `out`.
    template <typename Out>
    int answerAfterWalk(const char *method, std::unique_ptr<CallerContext> caller, BaseModel *model, WalkStep walk,
                        Answer<Out> answer, Out &out)
    {
        auto run = std::make_shared<AnswerRun<Out>>(std::move(answer));
        if (!servesBusCallOf(method)) {
            const std::atomic<bool> never{false};
            if (!runWalkAtOnce(caller.get(), walk, never))
                return 0;
            run->runUntil(SliceClock::time_point::max());
            out = std::move(run->out);
            return run->code;
        }
        (void)queueWalk(std::move(caller), model, std::move(walk), std::move(run),
                        QVariantList{0, QVariant::fromValue(Out())});
        return 0;
    }

    // The bus name of the caller whose answer is being made, or empty.
    const QString &answeringFor() const { return m_answeringFor; }

private:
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

    // An Answer run step by step, with its out value.
    template <typename Out>
    class AnswerRun : public SlicedAnswer
    {
    public:
        explicit AnswerRun(Answer<Out> answer) : m_answer(std::move(answer)) {}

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
        Answer<Out> m_answer;
        bool m_begun = false;
        size_t m_items = 0;
        size_t m_next = 0;
    };

    // An answer whose slices are being made for a bus call.
    struct PendingAnswer;

    // Whether the service runs for a bus call of `method` itself.
    bool servesBusCallOf(const char *method) const;
    // The walk of an in-process call, with the caller's rights; false when
    // they cannot be taken on.
    bool runWalkAtOnce(const CallerContext *caller, const WalkStep &walk, const std::atomic<bool> &stop) const;
    // The deferred form of answerAfterWalk; false (nothing deferred) when the
    // caller's identity cannot be read. A call that wants no reply gets no
    // walk; one that the walk queue refuses is answered -4 with an empty out
    // value.
    bool queueWalk(std::unique_ptr<CallerContext> caller, BaseModel *model, WalkStep walk,
                   std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused);
    // Runs one slice of a pending answer, and sends the reply after the last
    // one; true when the answer needs no more slices.
    bool answerSlice(const std::shared_ptr<PendingAnswer> &pending);

    BaseService &m_service;
    // The bus name of the caller whose walk's answer is being made.
    QString m_answeringFor;
};

#endif
