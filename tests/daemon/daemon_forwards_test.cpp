// Every adaptor slot reaches its service by name (DbusAdaptorForward.h):
//
//   QMetaObject::invokeMethod(parent(), "name", Qt::AutoConnection,
//                             Q_RETURN_ARG(int, out0), Q_ARG(T1, a1), Q_ARG(T2 &, a2)...)
//
// Qt joins the name and the Q_ARG type names into a signature
// ("getWhitelistByKey(QString,VelmoExecWhiteListDbusVec &)"), looks it up in
// the service's meta-object as written and then normalised (so "const
// QString &" in the slot matches "QString", but a typedef does not match the
// type it stands for, and "T&" matches neither "T" nor "const T&"), and calls
// the method found only when it returns int. A miss is no error on the bus:
// the adaptor answers 0 with empty out-values and Qt at most logs a warning.
//
// Here, in-process and without a bus, every slot of the twelve adaptors runs
// once while the adaptor hangs under a bare QObject: the signature its body
// asks for is the one Qt's "No such method" warning names. That signature
// must be the adaptor slot's own, and the service the daemon pairs the
// adaptor with must resolve it the way invokeMethod does, to a public slot
// returning int.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QRegularExpression>

#include <iostream>
#include <vector>

#include "BaseService.h"
#include "ServiceManager.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

// The signatures that slot `index` of `adaptor` asks its parent for by name
// (none when its body forwards nothing by name). The slot runs once with
// default-constructed arguments under a bare QObject, which has none of
// them. False, with `problem` set, when an argument cannot be made.
bool forwardsOf(QDBusAbstractAdaptor *adaptor, int index, QList<QByteArray> &forwards, QString &problem)
{
    const QMetaMethod slot = adaptor->metaObject()->method(index);
    int result = 0;
    std::vector<void *> argv{&result};
    std::vector<std::pair<int, void *>> values;
    bool made = true;
    for (int i = 0; i < slot.parameterCount(); ++i) {
        // parameterType registers a template type (QList<int>) on first use;
        // an out-argument is declared by reference, its value has the plain type
        QByteArray type = slot.parameterTypes().at(i);
        int id = slot.parameterType(i);
        if (id == QMetaType::UnknownType && type.endsWith('&')) {
            type.chop(1);
            id = QMetaType::type(type.constData());
        }
        if (id == QMetaType::UnknownType) {
            problem = QStringLiteral("cannot make an argument of type %1").arg(QString::fromLatin1(type));
            made = false;
            break;
        }
        values.emplace_back(id, QMetaType::create(id));
        argv.push_back(values.back().second);
    }

    if (made) {
        QObject *service = adaptor->parent();
        QObject standIn;
        adaptor->setParent(&standIn);
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        adaptor->qt_metacall(QMetaObject::InvokeMetaMethod, index, argv.data());
        qInstallMessageHandler(previous);
        adaptor->setParent(service);

        static const QRegularExpression miss(
            QStringLiteral("^QMetaObject::invokeMethod: No such method QObject::(\\w+\\([^)]*\\))"));
        for (const QString &warning : qAsConst(g_warnings)) {
            const QRegularExpressionMatch m = miss.match(warning);
            if (m.hasMatch())
                forwards << m.captured(1).toLatin1();
        }
    }
    for (const auto &value : values)
        QMetaType::destroy(value.first, value.second);
    return made;
}

// The method that invokeMethod finds for `signature` on an object of class
// `meta`: looked up as written, then normalised; -1 when none.
int resolve(const QMetaObject *meta, const QByteArray &signature)
{
    const int index = meta->indexOfMethod(signature.constData());
    return index >= 0 ? index : meta->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()));
}

// The methods of `meta` named `name`, for a message.
QString methodsNamed(const QMetaObject *meta, const QByteArray &name)
{
    QStringList found;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name)
            found << QString::fromLatin1(method.typeName() + QByteArray(" ") + method.methodSignature());
    }
    return found.isEmpty() ? QStringLiteral("it has no method of that name")
                           : QStringLiteral("it has ") + found.join(QStringLiteral(", "));
}

// What is wrong with `forward` (a signature asked for by adaptor slot
// `slot`) on `service`; empty when the forward reaches a public int slot
// with the adaptor slot's own signature.
QString checkForward(const QMetaMethod &slot, const QByteArray &forward, const QMetaObject *service)
{
    const QByteArray normalised = QMetaObject::normalizedSignature(forward.constData());
    const QString asked = QStringLiteral("%1::%2").arg(QLatin1String(service->className()), QLatin1String(normalised));
    QStringList problems;
    if (normalised != slot.methodSignature())
        problems << QStringLiteral("forwards as %1, not under its own signature").arg(QLatin1String(normalised));

    const int index = resolve(service, forward);
    if (index < 0) {
        problems << QStringLiteral("forwards by name to %1, which the service lacks (%2)")
                        .arg(asked, methodsNamed(service, normalised.left(normalised.indexOf('('))));
        return problems.join(QStringLiteral("; "));
    }
    const QMetaMethod target = service->method(index);
    if (target.returnType() != QMetaType::Int)
        problems << QStringLiteral("forwards to %1, which returns %2, not the int the forward takes")
                        .arg(asked, QLatin1String(target.typeName()));
    if (target.methodType() != QMetaMethod::Slot || target.access() != QMetaMethod::Public)
        problems << QStringLiteral("forwards to %1, which is not a public slot").arg(asked);
    return problems.join(QStringLiteral("; "));
}

// Every slot of `adaptor` against `service`: one failure per wrong forward,
// naming adaptor, method and what is missing. Slots that forward nothing by
// name are left alone and returned.
QStringList checkAdaptor(QDBusAbstractAdaptor *adaptor, const QMetaObject *service)
{
    QStringList leftAlone;
    const QMetaObject *meta = adaptor->metaObject();
    for (int i = QDBusAbstractAdaptor::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod slot = meta->method(i);
        if (slot.methodType() == QMetaMethod::Signal)
            continue; // relayed from the service, not forwarded to it
        const QString where = QStringLiteral("%1::%2").arg(QLatin1String(meta->className()),
                                                           QLatin1String(slot.methodSignature()));
        QList<QByteArray> forwards;
        QString problem;
        if (!forwardsOf(adaptor, i, forwards, problem)) {
            ADD_FAILURE() << where.toStdString() << ": " << problem.toStdString();
            continue;
        }
        if (forwards.isEmpty())
            leftAlone << where;
        for (const QByteArray &forward : qAsConst(forwards)) {
            problem = checkForward(slot, forward, service);
            if (!problem.isEmpty())
                ADD_FAILURE() << where.toStdString() << ": " << problem.toStdString();
        }
    }
    return leftAlone;
}

// A stand-in adaptor with one slot that forwards by name and one that does
// not: shows the probe reads the forward this Qt builds.
class ProbeAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
public:
    explicit ProbeAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public Q_SLOTS:
    int forwarded(const QString &key, VelmoExecWhiteListDbusVec &whitelists)
    {
        int out0 = 0;
        QMetaObject::invokeMethod(parent(), "forwarded", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                                  Q_ARG(QString, key), Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
        return out0;
    }
    int answered(int value) { return value; }
};

TEST(AdaptorForwardProbe, ReadsTheSignatureOfAForwardByName)
{
    QObject owner;
    ProbeAdaptor *adaptor = new ProbeAdaptor(&owner);
    const QMetaObject *meta = adaptor->metaObject();

    QList<QByteArray> forwards;
    QString problem;
    ASSERT_TRUE(forwardsOf(adaptor, meta->indexOfMethod("forwarded(QString,VelmoExecWhiteListDbusVec&)"), forwards,
                           problem))
        << problem.toStdString();
    ASSERT_EQ(forwards.size(), 1);
    EXPECT_EQ(QMetaObject::normalizedSignature(forwards.first().constData()),
              QByteArray("forwarded(QString,VelmoExecWhiteListDbusVec&)"));
    EXPECT_EQ(adaptor->parent(), &owner);

    forwards.clear();
    ASSERT_TRUE(forwardsOf(adaptor, meta->indexOfMethod("answered(int)"), forwards, problem));
    EXPECT_TRUE(forwards.isEmpty());
}

// The twelve built-in services, each with the adaptor its constructor (or,
// for status, the registry) gives it.
class AdaptorForwards : public ::testing::TestWithParam<int>
{
};

TEST_P(AdaptorForwards, NameAPublicIntSlotOfTheServiceWithTheSameSignature)
{
    BaseService *service = ServiceManager::instance()->getService(GetParam());
    ASSERT_NE(service, nullptr) << "no service of type " << GetParam();
    const QList<QDBusAbstractAdaptor *> adaptors =
        service->findChildren<QDBusAbstractAdaptor *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(adaptors.size(), 1) << service->metaObject()->className();

    const QStringList leftAlone = checkAdaptor(adaptors.first(), service->metaObject());
    for (const QString &where : leftAlone)
        std::cout << "not a forward by name, left alone: " << where.toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Services, AdaptorForwards,
                         ::testing::Values(SERVICE_TYPE_BOX, SERVICE_TYPE_DEV, SERVICE_TYPE_EXEC,
                                           SERVICE_TYPE_EXECBAN, SERVICE_TYPE_FILE, SERVICE_TYPE_KMOD,
                                           SERVICE_TYPE_NET, SERVICE_TYPE_PROC, SERVICE_TYPE_STATUS,
                                           SERVICE_TYPE_USERID, SERVICE_TYPE_WALLPAPER, SERVICE_TYPE_KMODBL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             BaseService *service = ServiceManager::instance()->getService(info.param);
                             return service ? service->serviceName().toStdString()
                                            : "type" + std::to_string(info.param);
                         });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The probe reads Qt's warnings: keep them on whatever the environment says.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=true"));
    registerVelmoDbusTypes();
    ServiceManager::instance()->loadServices();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "daemon_forwards_test.moc"
