// The two network policy files as the net service's readers and writers see
// them. Layout of both:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <velmo_root user_dist="0">
//       <velmo_user userID="1000">
//           <velmo_node path="/usr/bin/tool">        (pkg="name" in the package file)
//               <hash></hash>                         (program file only)
//               <type>2</type>
//               <name></name>                         (program file only)
//               <ico></ico>
//               <desktop></desktop>
//               <server_type>2</server_type>
//           </velmo_node>
//       </velmo_user>
//   </velmo_root>
#ifndef VELMO_NET_STORE_H
#define VELMO_NET_STORE_H

#include "VelmoDbusTypes.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QDomDocument;
class QDomElement;

// One of the two files: its key attribute and the child elements of an
// entry in the order in which they are written.
struct NetStoreFile
{
    bool programFile;
    const char *keyAttr;
    const char *const *children;
    int childCount;

    static const NetStoreFile &program();
    static const NetStoreFile &package();
};

// What an operation answers for each of the three loading failures.
struct NetLoadCodes
{
    int open;  // the file cannot be opened for reading (also: missing)
    int parse; // not well-formed XML
    int root;  // the root element is not velmo_root
};

// What a remover or updater logs when there is no user element or no entry
// (a null message: none).
struct NetMissMessages
{
    int noUserLevel;
    int noEntryLevel;
    const char *noEntryMsg; // one "%s" for the key, or none
};

// One entry of either file, keyed by path or package name.
struct NetEntry
{
    QString key;
    QString ico;
    QString desktop;
    int serverType = 0;
    int type = 0;

    static NetEntry of(const VelmoNetFileDbus &rec) { return {rec.path, rec.ico, rec.desktop, rec.server_type, rec.type}; }
    static NetEntry of(const VelmoNetPkgDbus &rec) { return {rec.pkg, rec.ico, rec.desktop, rec.server_type, rec.type}; }
    VelmoNetFileDbus toFile() const
    {
        VelmoNetFileDbus rec;
        rec.path = key;
        rec.ico = ico;
        rec.desktop = desktop;
        rec.server_type = serverType;
        rec.type = type;
        return rec;
    }
    VelmoNetPkgDbus toPkg() const
    {
        VelmoNetPkgDbus rec;
        rec.pkg = key;
        rec.ico = ico;
        rec.desktop = desktop;
        rec.server_type = serverType;
        rec.type = type;
        return rec;
    }
};

// Appends to `entry` an element `name` holding one text node `text` (also
// when empty: it is then written as a start tag directly followed by its end
// tag).
void appendTextElement(QDomDocument &doc, QDomElement &entry, const QString &name, const QString &text);

// The bytes of a policy file: the whole document, 4 spaces per level, in the
// encoding that its declaration names.
QByteArray serializeNetStore(const QDomDocument &doc);

#endif
