// The methods of one interface of a daemon object as the bus introspects
// them, for the interface tests of the world tests.
#ifndef VELMO_TESTS_BUSINTROSPECT_H
#define VELMO_TESTS_BUSINTROSPECT_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

// One {name, in-signature, out-signature} per method, in the order of the
// introspection data; with withTypeNames, the value of a method's
// "org.qtproject.QtDBus.QtTypeName.Out1" annotation follows its
// out-signature. Empty when the object cannot be introspected.
inline QList<QStringList> introspectMethods(const QString &path, const QString &iface, bool withTypeNames = false)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), path,
                                                      QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                      QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(msg);
    QDomDocument doc;
    QList<QStringList> found;
    if (reply.type() != QDBusMessage::ReplyMessage || !doc.setContent(reply.arguments().value(0).toString()))
        return found;
    const QDomNodeList ifaces = doc.elementsByTagName(QStringLiteral("interface"));
    for (int i = 0; i < ifaces.size(); ++i) {
        const QDomElement element = ifaces.at(i).toElement();
        if (element.attribute(QStringLiteral("name")) != iface)
            continue;
        for (QDomElement m = element.firstChildElement(QStringLiteral("method")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("method"))) {
            QString in, out;
            for (QDomElement a = m.firstChildElement(QStringLiteral("arg")); !a.isNull();
                 a = a.nextSiblingElement(QStringLiteral("arg")))
                (a.attribute(QStringLiteral("direction")) == QLatin1String("in") ? in : out) +=
                    a.attribute(QStringLiteral("type"));
            const QDomElement note = m.firstChildElement(QStringLiteral("annotation"));
            if (withTypeNames &&
                note.attribute(QStringLiteral("name")) == QLatin1String("org.qtproject.QtDBus.QtTypeName.Out1"))
                out += note.attribute(QStringLiteral("value"));
            found.append({m.attribute(QStringLiteral("name")), in, out});
        }
    }
    return found;
}

// The first <interface> element of that name in an introspection document
// (null when there is none).
inline QDomElement interfaceElement(const QDomDocument &doc, const QString &iface)
{
    const QDomNodeList ifaces = doc.elementsByTagName(QStringLiteral("interface"));
    for (int i = 0; i < ifaces.size(); ++i) {
        const QDomElement element = ifaces.at(i).toElement();
        if (element.attribute(QStringLiteral("name")) == iface)
            return element;
    }
    return {};
}

// Every method of an interface element, in order: its name, then each
// argument as "<direction> <type> <name>" in order, then its annotations as
// "@<name>=<value>", sorted (their order, like that of XML attributes,
// carries no meaning).
inline QList<QStringList> describeMethods(const QDomElement &iface)
{
    QList<QStringList> methods;
    for (QDomElement m = iface.firstChildElement(QStringLiteral("method")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("method"))) {
        QStringList method{m.attribute(QStringLiteral("name"))};
        for (QDomElement a = m.firstChildElement(QStringLiteral("arg")); !a.isNull();
             a = a.nextSiblingElement(QStringLiteral("arg")))
            method << a.attribute(QStringLiteral("direction"), QStringLiteral("in")) + ' ' +
                          a.attribute(QStringLiteral("type")) + ' ' + a.attribute(QStringLiteral("name"));
        QStringList notes;
        for (QDomElement a = m.firstChildElement(QStringLiteral("annotation")); !a.isNull();
             a = a.nextSiblingElement(QStringLiteral("annotation")))
            notes << '@' + a.attribute(QStringLiteral("name")) + '=' + a.attribute(QStringLiteral("value"));
        notes.sort();
        methods.append(method + notes);
    }
    return methods;
}

#endif
