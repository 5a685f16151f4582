#ifndef VELMO_REPLYSIZE_H
#define VELMO_REPLYSIZE_H

// The size of a reply as it crosses the bus, and the largest reply the
// daemon sends.
//
// The system bus drops a connection that sends it a message larger than its
// limit (max_message_size, 32 MiB by default): with the daemon's connection
// go its name and every later call of every user. So before a reply that
// holds a list goes out, its size is counted; one that would not fit, with
// room to spare, is not sent: the method answers its failure code with an
// empty value instead, and one log line names the method, the caller's uid
// and the size.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <QtGlobal>

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

class QDBusConnection;
class QDBusMessage;

// The bytes a message takes on the bus, counted value by value as libdbus
// lays out the body (each value at its alignment, strings as UTF-8 with
// their length and terminating NUL, arrays with their length, structures at
// eight), plus a fixed allowance for the header. The count is exact for
// the body and never below the real size of the header.
class ReplySize
{
public:
    // The system bus's default message limit (max_message_size of Debian's
    // system.conf), and the largest message the daemon sends: 1 MiB below it.
    static constexpr qint64 kBusMessageLimit = 32 * 1024 * 1024;
    static constexpr qint64 kLimit = kBusMessageLimit - 1024 * 1024;
    // The header of a reply: its fixed part and the reply serial, the
    // destination and the sender (bus names of at most 255 bytes each) and
    // the body's signature, each field at its alignment.
    static constexpr qint64 kHeaderBytes = 1024;

    ReplySize &operator<<(int) { return basic(4); }
    ReplySize &operator<<(unsigned int) { return basic(4); }
    ReplySize &operator<<(bool) { return basic(4); }
    ReplySize &operator<<(qlonglong) { return basic(8); }
    ReplySize &operator<<(qulonglong) { return basic(8); }
    ReplySize &operator<<(double) { return basic(8); }
    ReplySize &operator<<(const QString &text) { return textOf(utf8Bytes(text)); }
    // A text whose UTF-8 form takes `utf8Bytes`, counted without the text.
    ReplySize &textOf(qint64 utf8Bytes)
    {
        basic(4);
        m_body += utf8Bytes + 1;
        return *this;
    }
    // The start of a record counted field by field (a structure, at eight).
    ReplySize &beginRecord()
    {
        align(8);
        return *this;
    }
    template <typename T>
    ReplySize &operator<<(const QVector<T> &items)
    {
        beginArray<T>();
        for (const T &item : items)
            *this << item;
        return *this;
    }
    template <typename T>
    ReplySize &operator<<(const QList<T> &items)
    {
        beginArray<T>();
        for (const T &item : items)
            *this << item;
        return *this;
    }
    // A record of VelmoDbusTypes.h: a structure of the fields of its tie().
    template <typename Record, typename = decltype(std::declval<const Record &>().tie())>
    ReplySize &operator<<(const Record &record)
    {
        align(8);
        std::apply([this](const auto &...field) { (void)(*this << ... << field); }, record.tie());
        return *this;
    }

    // The head of an array of T (its length and the padding before the
    // first element), for a reply counted element by element as it is built:
    // `size.beginArray<T>()`, then `size << element` for each one.
    template <typename T>
    ReplySize &beginArray()
    {
        basic(4);
        align(elementAlignment<T>());
        return *this;
    }

    // The whole message so far, header included.
    qint64 bytes() const { return kHeaderBytes + m_body; }
    bool fits() const { return bytes() <= kLimit; }

    // Counts a value held in a QVariant: the basic types above, strings and
    // string lists, and every type that registerVelmoDbusTypes() made known
    // (each registers its count with registerType). False for any other type.
    bool add(const QVariant &value);

    // Makes T countable inside a QVariant; a vector of records can also be
    // let go as it is laid out (releaseAsLaidOut).
    template <typename T>
    static void registerType(int typeId)
    {
        registerCounter(typeId, [](ReplySize &size, const void *value) { size << *static_cast<const T *>(value); });
        if constexpr (IsRecordVector<T>::value)
            registerRelease(typeId, &ReleasedList<typename T::value_type>::wrap);
    }

    // A reply's list of records that `value` holds, made into a value that Qt
    // lays out for the bus element by element, letting each element go as
    // soon as it is written (when nothing else holds the list) and giving the
    // memory back to the system every few MiB: a large reply then never
    // holds its whole list and its whole message at once. The bytes on the
    // bus are the same. False, with `value` as it was, for any other value.
    // Only for a reply about to be sent: the value cannot be read back.
    static bool releaseAsLaidOut(QVariant &value);
    // Gives the memory freed since back to the system (after a large
    // reply's data has gone).
    static void giveBackMemory();

    // UTF-8 length of a text, as Qt writes it to the bus (a lone surrogate
    // counts as three bytes, never less than what is written for it).
    static qint64 utf8Bytes(const QString &text);

private:
    template <typename T>
    static constexpr int elementAlignment()
    {
        if constexpr (std::is_same_v<T, qlonglong> || std::is_same_v<T, qulonglong> || std::is_same_v<T, double>)
            return 8;
        else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, bool> ||
                           std::is_same_v<T, QString>)
            return 4;
        else if constexpr (std::is_class_v<T> && !std::is_same_v<T, QString>)
            return elementAlignmentOfClass<T>(0);
        else
            return 4;
    }
    // A record is a structure (eight); a vector or list nested in an array
    // is an array (four).
    template <typename T>
    static constexpr int elementAlignmentOfClass(decltype(std::declval<const T &>().tie(), 0)) { return 8; }
    template <typename T>
    static constexpr int elementAlignmentOfClass(...) { return 4; }

    ReplySize &basic(int width)
    {
        align(width);
        m_body += width;
        return *this;
    }
    void align(int width) { m_body = (m_body + width - 1) / width * width; }

    using Counter = void (*)(ReplySize &, const void *);
    static void registerCounter(int typeId, Counter counter);

    template <typename T, typename = void>
    struct IsRecordVector : std::false_type {
    };
    template <typename Record>
    struct IsRecordVector<QVector<Record>, std::void_t<decltype(std::declval<const Record &>().tie())>>
        : std::true_type {
    };

    // A vector of records, laid out by Qt through layOut (its D-Bus
    // marshalling), which writes each element and lets it go.
    template <typename Record>
    struct ReleasedList {
        std::shared_ptr<QVector<Record>> items;

        static int typeId()
        {
            static const int id = [] {
                const QByteArray name = QByteArray("ReplySize::ReleasedList<") +
                                        QMetaType::typeName(qMetaTypeId<Record>()) + '>';
                const int registered = qRegisterMetaType<ReleasedList>(name.constData());
                QDBusMetaType::registerMarshallOperators(registered, &layOut, &readBack);
                return registered;
            }();
            return id;
        }
        static QVariant wrap(QVariant value)
        {
            ReleasedList list{std::make_shared<QVector<Record>>(*static_cast<const QVector<Record> *>(value.constData()))};
            value = QVariant(); // the list alone holds the elements, if nothing else does
            return QVariant(typeId(), &list);
        }
        static void layOut(QDBusArgument &arg, const void *data)
        {
            const ReleasedList &list = *static_cast<const ReleasedList *>(data);
            arg.beginArray(qMetaTypeId<Record>());
            if (list.items) {
                QVector<Record> &items = *list.items;
                const bool alone = items.isDetached();
                qint64 letGo = 0;
                for (int i = 0; i < items.size(); ++i) {
                    arg << items.at(i);
                    if (!alone)
                        continue;
                    ReplySize size;
                    size << items.at(i);
                    letGo += size.m_body;
                    items[i] = Record();
                    if (letGo >= kGiveBackEvery) {
                        giveBackMemory();
                        letGo = 0;
                    }
                }
                if (alone) {
                    items = QVector<Record>();
                    giveBackMemory();
                }
            }
            arg.endArray();
        }
        static void readBack(const QDBusArgument &, void *) {}
    };
    using Release = QVariant (*)(QVariant);
    static void registerRelease(int typeId, Release release);
    // The reply bytes let go between two returns of freed memory to the
    // system.
    static constexpr qint64 kGiveBackEvery = 4 * 1024 * 1024;

    qint64 m_body = 0;
};

// Whether a reply of `size` may go out to the caller of `method`. When it
// may not, logs one line naming the method, the caller's uid (`uid`; -1 when
// unknown) and the size.
bool replyFits(const char *method, long uid, const ReplySize &size);

// A list answer (a code, then a vector of T) counted as it is made, entry by
// entry, so that it stops as soon as it would not fit the bus, and ends as
// a reply too large does.
template <typename T>
class ListAnswerSize
{
public:
    ListAnswerSize()
    {
        m_size << 0;
        m_size.beginArray<T>();
    }
    // Whether the answer no longer fits: it adds nothing more.
    bool tooLarge() const { return m_tooLarge; }
    // Counts the entry just appended to `out`.
    void added(const QVector<T> &out)
    {
        m_size << out.constLast();
        m_tooLarge = !m_size.fits();
    }
    // The answer's code at its end: `code`, or, when it grew too large,
    // `failCode` with `out` emptied, after the log line of replyFits for
    // `method` and the caller's `uid`. What the answer let go is given back
    // to the system then, or when `large` (it read much).
    int end(const char *method, long uid, QVector<T> &out, int code, int failCode, bool large) const
    {
        if (m_tooLarge) {
            (void)replyFits(method, uid, m_size);
            out = QVector<T>();
            code = failCode;
        }
        if (m_tooLarge || large)
            ReplySize::giveBackMemory();
        return code;
    }

private:
    ReplySize m_size;
    bool m_tooLarge = false;
};

// A reply whose arguments are made already (a deferred reply to `call`):
// `args` when they fit, else the same arguments with `failCode` first and
// every other value empty, after the log line of replyFits (the caller's
// uid asked of the bus on `bus`). `bytes`, when given, gets the size of the
// reply returned (-1 when a value of unknown size is in it).
QVariantList fittedReply(const QDBusMessage &call, QDBusConnection &bus, QVariantList args, int failCode,
                         qint64 *bytes = nullptr);

// The same arguments with `failCode` first and every other value empty (as
// its type makes it): a reply's failure in place of its values.
QVariantList failedReply(QVariantList args, int failCode);

#endif
