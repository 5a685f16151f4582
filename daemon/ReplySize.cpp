/*
 * Works out how many bytes a reply's values take, so that one over the bus limit is swapped for a
 * failure code before it is sent. fittedReply() adds up the arguments with add(), which counts
 * plain types itself and looks up a registered function for others; when the sum is too large,
 * replyFits() logs it and failedReply() builds the short answer. Two tables keyed by type id hold
 * the counting and releasing functions, under one lock.
 */
#include "ReplySize.h"

#include "BusPeerCache.h"
#include "velmo_unit_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QStringList>

#include <malloc.h>

#include <mutex>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "ReplySize" };

namespace {

std::mutex g_countersLock;

QHash<int, void (*)(ReplySize &, const void *)> &counters()
{
    static QHash<int, void (*)(ReplySize &, const void *)> table;
    return table;
}

QHash<int, QVariant (*)(QVariant)> &releases()
{
    static QHash<int, QVariant (*)(QVariant)> table;
    return table;
}

} // namespace

qint64 ReplySize::utf8Bytes(const QString &text)
{
    // One byte for every unit, one more from U+0080 and another from U+0800
    // on; a pair of surrogates (six by that count) is four bytes. A lone
    // surrogate keeps its three (Qt writes one byte for it). The first loop
    // is a plain sum the compiler vectorises: a reply's texts are counted
    // at several bytes a nanosecond.
    const ushort *const begin = text.utf16();
    const qsizetype size = text.size();
    qint64 extra = 0;
    qint64 highs = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const ushort c = begin[i];
        // U+0041 adds 0, U+00E9 adds 1 and U+20AC adds 2, for 1, 2 and 3 bytes in all.
        extra += (c >= 0x80) + (c >= 0x800);
        // The top six bits mark a high surrogate: 0xD83D masked gives 0xD800. With none found, the
        // second pass is skipped.
        highs += (c & 0xFC00) == 0xD800;
    }
    qint64 bytes = size + extra;
    if (highs == 0)
        return bytes;
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (QChar::isHighSurrogate(begin[i]) && QChar::isLowSurrogate(begin[i + 1])) {
            bytes -= 2;
            ++i;
        }
    }
    return bytes;
}

void ReplySize::registerCounter(int typeId, Counter counter)
{
    std::lock_guard<std::mutex> hold(g_countersLock);
    counters().insert(typeId, counter);
}

void ReplySize::registerRelease(int typeId, Release release)
{
    std::lock_guard<std::mutex> hold(g_countersLock);
    releases().insert(typeId, release);
}

bool ReplySize::releaseAsLaidOut(QVariant &value)
{
    Release release = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_countersLock);
        release = releases().value(value.userType(), nullptr);
    }
    if (!release)
        return false;
    // Called without the lock, so that a long release does not hold up other threads' lookups. The
    // value is moved in, so that no copy left here keeps its data shared.
    value = release(std::move(value));
    return true;
}

void ReplySize::giveBackMemory()
{
    // glibc keeps freed memory for reuse; this hands back what it can, and the 0 asks for no spare
    // room at the top of the heap.
    malloc_trim(0);
}

bool ReplySize::add(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
        *this << value.toInt();
        return true;
    case QMetaType::UInt:
        *this << value.toUInt();
        return true;
    case QMetaType::Bool:
        *this << value.toBool();
        return true;
    case QMetaType::LongLong:
        *this << value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        *this << value.toULongLong();
        return true;
    case QMetaType::Double:
        *this << value.toDouble();
        return true;
    case QMetaType::QString:
        *this << value.toString();
        return true;
    case QMetaType::QStringList:
        *this << value.toStringList();
        return true;
    default:
        break;
    }
    // The lock covers the lookup alone, so that a counter may call add() for values inside its
    // own; otherwise it would lock a plain mutex twice. A type without a counter leaves the size
    // as it was.
    Counter counter = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_countersLock);
        counter = counters().value(value.userType(), nullptr);
    }
    if (!counter)
        return false;
    counter(*this, value.constData());
    return true;
}

bool replyFits(const char *method, long uid, const ReplySize &size)
{
    if (size.fits())
        return true;
    VELMO_LOG(VELMO_LOG_ERROR, method,
              "reply of %lld bytes for uid [%ld] not sent: larger than the bus takes (%lld bytes at most)",
              static_cast<long long>(size.bytes()), uid, static_cast<long long>(ReplySize::kLimit));
    return false;
}

QVariantList failedReply(QVariantList args, int failCode)
{
    // Each out-value keeps its type but becomes empty, so the reply's signature does not change:
    // code 0 with a list of 5000 entries becomes -4 with an empty list.
    for (int i = 1; i < args.size(); ++i)
        args[i] = QVariant(args[i].userType(), nullptr);
    if (!args.isEmpty())
        args[0] = failCode;
    return args;
}

QVariantList fittedReply(const QDBusMessage &call, QDBusConnection &bus, QVariantList args, int failCode,
                         qint64 *bytes)
{
    ReplySize size;
    bool counted = true;
    for (const QVariant &value : qAsConst(args))
        counted = size.add(value) && counted;
    if (bytes)
        *bytes = counted ? size.bytes() : -1;
    if (!counted) {
        // Every type a reply carries is registered; one that is not is a
        // fault of the daemon's own, sent as it is rather than dropped.
        VELMO_LOG(VELMO_LOG_ERROR, qUtf8Printable(call.member()), "reply holds a value of unknown size");
        return args;
    }
    if (size.fits())
        return args;
    // Looked up only for a reply too large, for its log line; it stays -1 when the peer is not
    // known.
    long uid = -1;
    BusPeer peer;
    if (BusPeerCache::instance()->lookup(bus, call.service(), peer))
        uid = static_cast<long>(peer.uid);
    (void)replyFits(qUtf8Printable(call.member()), uid, size);
    args = failedReply(std::move(args), failCode);
    // The size must be that of what goes out now, not of the answer dropped: ReplySender::judge()
    // passes it to the gate.
    if (bytes) {
        ReplySize failed;
        for (const QVariant &value : qAsConst(args))
            (void)failed.add(value);
        *bytes = failed.bytes();
    }
    return args;
}
