#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reads a BSA archive's listing by the format's published rules, apart from
// the program's writer, so that a test can check what the writer wrote.
struct ListedBsaFile {
    QByteArray folder;
    QByteArray name;
    quint64 folder_hash = 0;
    quint64 hash = 0;
    quint32 size = 0;
    quint32 offset = 0;
    QByteArray data; // for uncompressed archives without embedded names
};

struct BsaListing {
    quint32 version = 0;
    quint32 flags = 0;
    quint32 folder_count = 0;
    quint32 file_count = 0;
    QList<ListedBsaFile> files; // in the order of the file records
    QString error;              // what broke the rules; empty when none did
};

BsaListing read_bsa_listing(const QByteArray &bytes);
