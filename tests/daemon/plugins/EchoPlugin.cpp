/*
 * Answers each echo call with the value it was sent, so that a caller can see whether a type
 * survives the bus in both directions. A call enters an EchoAdaptor method, which looks up the
 * method of the same name on its parent, the EchoService; that one copies `in` to `out` and
 * returns 7, and the adaptor passes both back. Two more methods report an environment variable and
 * the locale of the process, and return 0. Nothing is kept between calls. The lookup goes by text,
 * so names and argument types must agree in both classes; a mismatch shows only at run time.
 */
#include "EchoPlugin.h"

#include <clocale>

EchoService::EchoService() : BaseService(nullptr)
{
    // The pointer is not kept: the adaptor becomes a child of this service, which deletes it. Its
    // methods reach the service through parent(), so it has to be created with `this`.
    new EchoAdaptor(this);
}

// The return value and `out` become the two values of the reply, here "i(sssiii)". The 7 differs
// from the 0 the adaptor starts with, so a caller can tell that this method really ran.
int EchoService::echoExecWhiteList(VelmoExecWhiteListDbus in, VelmoExecWhiteListDbus &out)
{
    out = in;
    return 7;
}

// Order, duplicates and count stay as sent, and an empty vector gives an empty vector.
int EchoService::echoExecWhiteListVec(VelmoExecWhiteListDbusVec in, VelmoExecWhiteListDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoNetFile(VelmoNetFileDbus in, VelmoNetFileDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoNetFileVec(VelmoNetFileDbusVec in, VelmoNetFileDbusVec &out)
{
    out = in;
    return 7;
}

// VelmoNetPkgDbus has the same signature as VelmoNetFileDbus, "(sssii)", so the bus cannot tell
// them apart. Each has a method of its own so that its own reading and writing code is used.
int EchoService::echoNetPkg(VelmoNetPkgDbus in, VelmoNetPkgDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoNetPkgVec(VelmoNetPkgDbusVec in, VelmoNetPkgDbusVec &out)
{
    out = in;
    return 7;
}

// The assignment takes the nested exceptResources list along, empty or not.
int EchoService::echoExceptData(VelmoExceptDataDbus in, VelmoExceptDataDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoExceptDataVec(VelmoExceptDataDbusVec in, VelmoExceptDataDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoProcData(VelmoProcDataDbus in, VelmoProcDataDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoProcDataVec(VelmoProcDataDbusVec in, VelmoProcDataDbusVec &out)
{
    out = in;
    return 7;
}

// pid and vid are copied as unsigned values, with no step through int, so 4294967295 comes back as
// it was sent.
int EchoService::echoDevPlugMsg(VelmoDevPlugMsgDbus in, VelmoDevPlugMsgDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevPlugMsgVec(VelmoDevPlugMsgDbusVec in, VelmoDevPlugMsgDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevTypePolicy(VelmoDevTypePolicyDbus in, VelmoDevTypePolicyDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevTypePolicyVec(VelmoDevTypePolicyDbusVec in, VelmoDevTypePolicyDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevPvidPolicy(VelmoDevPvidPolicyDbus in, VelmoDevPvidPolicyDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevPvidPolicyVec(VelmoDevPvidPolicyDbusVec in, VelmoDevPvidPolicyDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevNetcardPolicy(VelmoDevNetcardPolicyDbus in, VelmoDevNetcardPolicyDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevNetcardPolicyVec(VelmoDevNetcardPolicyDbusVec in, VelmoDevNetcardPolicyDbusVec &out)
{
    out = in;
    return 7;
}

// With nine fields this is the longest record here, and five strings in a row end it. Two of them
// swapped in reading or writing would leave the signature the same, so only a comparison of the
// values shows it.
int EchoService::echoDevSysDevInfo(VelmoDevSysDevInfoDbus in, VelmoDevSysDevInfoDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevSysDevInfoVec(VelmoDevSysDevInfoDbusVec in, VelmoDevSysDevInfoDbusVec &out)
{
    out = in;
    return 7;
}

// The date and the duration are plain text here: "00:00:00" goes back as it came, with no parsing.
int EchoService::echoDevRecordInfo(VelmoDevRecordInfoDbus in, VelmoDevRecordInfoDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoDevRecordInfoVec(VelmoDevRecordInfoDbusVec in, VelmoDevRecordInfoDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoUseridData(VelmoUseridDataDbus in, VelmoUseridDataDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoUseridDataVec(VelmoUseridDataDbusVec in, VelmoUseridDataDbusVec &out)
{
    out = in;
    return 7;
}

int EchoService::echoKmodblPolicy(VelmoKmodblPolicyDbus in, VelmoKmodblPolicyDbus &out)
{
    out = in;
    return 7;
}

int EchoService::echoKmodblPolicyVec(VelmoKmodblPolicyDbusVec in, VelmoKmodblPolicyDbusVec &out)
{
    out = in;
    return 7;
}

// Reads the environment of the process that loaded the plug-in, not the caller's. A variable that
// is unset and one that is set but empty both give an empty string. It returns 0 rather than the 7
// of the echo methods.
int EchoService::environment(QString name, QString &value)
{
    // The temporary byte array behind constData() lives until the end of this statement, long
    // enough for qgetenv.
    value = QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
    return 0;
}

int EchoService::currentLocale(QString &locale)
{
    // A null locale only asks and changes nothing. LC_ALL gives one name when all categories
    // agree, and may give a combined text when they differ.
    const char *current = setlocale(LC_ALL, nullptr);
    // Copied at once, because the string belongs to the C library and a later setlocale call may
    // overwrite it. A null result becomes an empty string.
    locale = QString::fromUtf8(current ? current : "");
    return 0;
}

// Each adaptor method below works like this one: it forwards to the service by name and returns
// what the service returned, while `out` is filled in place.
int EchoAdaptor::echoExecWhiteList(VelmoExecWhiteListDbus in, VelmoExecWhiteListDbus &out)
{
    // If no method matches the name and argument types, invokeMethod returns false and this stays
    // 0, which a caller expecting 7 notices.
    int out0 = 0;
    // Q_ARG hands over the address of `out`, and the "&" in its type is part of the signature that
    // is matched. AutoConnection calls directly when the service lives in the current thread. A
    // queued call could not bring back a return value, so the adaptor's methods must run in the
    // service's thread.
    QMetaObject::invokeMethod(parent(), "echoExecWhiteList", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExecWhiteListDbus, in), Q_ARG(VelmoExecWhiteListDbus &, out));
    return out0;
}

// Types are matched by their spelling, so the alias must be written here as in the declaration of
// the service's method; the QVector it stands for would not match.
int EchoAdaptor::echoExecWhiteListVec(VelmoExecWhiteListDbusVec in, VelmoExecWhiteListDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoExecWhiteListVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExecWhiteListDbusVec, in), Q_ARG(VelmoExecWhiteListDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoNetFile(VelmoNetFileDbus in, VelmoNetFileDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoNetFile", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoNetFileDbus, in), Q_ARG(VelmoNetFileDbus &, out));
    return out0;
}

int EchoAdaptor::echoNetFileVec(VelmoNetFileDbusVec in, VelmoNetFileDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoNetFileVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoNetFileDbusVec, in), Q_ARG(VelmoNetFileDbusVec &, out));
    return out0;
}

// The method name is what separates this call from echoNetFile on the bus, since the two records
// have the same signature.
int EchoAdaptor::echoNetPkg(VelmoNetPkgDbus in, VelmoNetPkgDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoNetPkg", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoNetPkgDbus, in), Q_ARG(VelmoNetPkgDbus &, out));
    return out0;
}

int EchoAdaptor::echoNetPkgVec(VelmoNetPkgDbusVec in, VelmoNetPkgDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoNetPkgVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoNetPkgDbusVec, in), Q_ARG(VelmoNetPkgDbusVec &, out));
    return out0;
}

// The nested list needs no handling here: the record travels to the service as a whole.
int EchoAdaptor::echoExceptData(VelmoExceptDataDbus in, VelmoExceptDataDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoExceptData", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExceptDataDbus, in), Q_ARG(VelmoExceptDataDbus &, out));
    return out0;
}

int EchoAdaptor::echoExceptDataVec(VelmoExceptDataDbusVec in, VelmoExceptDataDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoExceptDataVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExceptDataDbusVec, in), Q_ARG(VelmoExceptDataDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoProcData(VelmoProcDataDbus in, VelmoProcDataDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoProcData", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoProcDataDbus, in), Q_ARG(VelmoProcDataDbus &, out));
    return out0;
}

int EchoAdaptor::echoProcDataVec(VelmoProcDataDbusVec in, VelmoProcDataDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoProcDataVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoProcDataDbusVec, in), Q_ARG(VelmoProcDataDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoDevPlugMsg(VelmoDevPlugMsgDbus in, VelmoDevPlugMsgDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevPlugMsg", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPlugMsgDbus, in), Q_ARG(VelmoDevPlugMsgDbus &, out));
    return out0;
}

// A change to a method's name or parameters has to be made in the service, in the adaptor and in
// the string below together; the compiler does not check the string.
int EchoAdaptor::echoDevPlugMsgVec(VelmoDevPlugMsgDbusVec in, VelmoDevPlugMsgDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevPlugMsgVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPlugMsgDbusVec, in), Q_ARG(VelmoDevPlugMsgDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoDevTypePolicy(VelmoDevTypePolicyDbus in, VelmoDevTypePolicyDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevTypePolicy", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbus, in), Q_ARG(VelmoDevTypePolicyDbus &, out));
    return out0;
}

int EchoAdaptor::echoDevTypePolicyVec(VelmoDevTypePolicyDbusVec in, VelmoDevTypePolicyDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevTypePolicyVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbusVec, in), Q_ARG(VelmoDevTypePolicyDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoDevPvidPolicy(VelmoDevPvidPolicyDbus in, VelmoDevPvidPolicyDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevPvidPolicy", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbus, in), Q_ARG(VelmoDevPvidPolicyDbus &, out));
    return out0;
}

int EchoAdaptor::echoDevPvidPolicyVec(VelmoDevPvidPolicyDbusVec in, VelmoDevPvidPolicyDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevPvidPolicyVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbusVec, in), Q_ARG(VelmoDevPvidPolicyDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoDevNetcardPolicy(VelmoDevNetcardPolicyDbus in, VelmoDevNetcardPolicyDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevNetcardPolicy", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevNetcardPolicyDbus, in), Q_ARG(VelmoDevNetcardPolicyDbus &, out));
    return out0;
}

int EchoAdaptor::echoDevNetcardPolicyVec(VelmoDevNetcardPolicyDbusVec in, VelmoDevNetcardPolicyDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevNetcardPolicyVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevNetcardPolicyDbusVec, in), Q_ARG(VelmoDevNetcardPolicyDbusVec &, out));
    return out0;
}

// `in` is copied again when the service takes it by value, so nothing the service does to it can
// reach the adaptor's copy.
int EchoAdaptor::echoDevSysDevInfo(VelmoDevSysDevInfoDbus in, VelmoDevSysDevInfoDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevSysDevInfo", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevSysDevInfoDbus, in), Q_ARG(VelmoDevSysDevInfoDbus &, out));
    return out0;
}

int EchoAdaptor::echoDevSysDevInfoVec(VelmoDevSysDevInfoDbusVec in, VelmoDevSysDevInfoDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevSysDevInfoVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevSysDevInfoDbusVec, in), Q_ARG(VelmoDevSysDevInfoDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoDevRecordInfo(VelmoDevRecordInfoDbus in, VelmoDevRecordInfoDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevRecordInfo", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbus, in), Q_ARG(VelmoDevRecordInfoDbus &, out));
    return out0;
}

int EchoAdaptor::echoDevRecordInfoVec(VelmoDevRecordInfoDbusVec in, VelmoDevRecordInfoDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoDevRecordInfoVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbusVec, in), Q_ARG(VelmoDevRecordInfoDbusVec &, out));
    return out0;
}

// The record's two strings are passed on unread: neither the path nor the user is looked up.
int EchoAdaptor::echoUseridData(VelmoUseridDataDbus in, VelmoUseridDataDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoUseridData", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoUseridDataDbus, in), Q_ARG(VelmoUseridDataDbus &, out));
    return out0;
}

int EchoAdaptor::echoUseridDataVec(VelmoUseridDataDbusVec in, VelmoUseridDataDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoUseridDataVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoUseridDataDbusVec, in), Q_ARG(VelmoUseridDataDbusVec &, out));
    return out0;
}

int EchoAdaptor::echoKmodblPolicy(VelmoKmodblPolicyDbus in, VelmoKmodblPolicyDbus &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoKmodblPolicy", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoKmodblPolicyDbus, in), Q_ARG(VelmoKmodblPolicyDbus &, out));
    return out0;
}

// Both vectors belong to the caller of this method; the service fills `out` before invokeMethod
// returns.
int EchoAdaptor::echoKmodblPolicyVec(VelmoKmodblPolicyDbusVec in, VelmoKmodblPolicyDbusVec &out)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "echoKmodblPolicyVec", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoKmodblPolicyDbusVec, in), Q_ARG(VelmoKmodblPolicyDbusVec &, out));
    return out0;
}

// The one method here that takes a plain string: the call carries "s" and the reply "is", the 0
// followed by the value.
int EchoAdaptor::environment(QString name, QString &value)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "environment", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name), Q_ARG(QString &, value));
    return out0;
}

// Its only parameter is the result, so the call carries no arguments and the reply is "is".
int EchoAdaptor::currentLocale(QString &locale)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "currentLocale", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString &, locale));
    return out0;
}
