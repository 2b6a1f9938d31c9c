#pragma once

#include <QByteArray>
#include <QtEndian>

// Numbers appended little-endian, as the archive and program formats the tests build store them.
template <typename T>
inline void put_little(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

inline void put16(QByteArray &out, quint16 value) { put_little(out, value); }
inline void put32(QByteArray &out, quint32 value) { put_little(out, value); }
inline void put64(QByteArray &out, quint64 value) { put_little(out, value); }
