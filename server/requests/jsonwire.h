#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The WebSocket JSON interface's own reader and writers. The peers fix the wire format,
// quirks included: the reader collapses white space everywhere (inside strings too), decodes
// no escapes, cuts a string at a comma and keeps a nested object as text. A value is an
// integer, a string or a list of integers and strings; anything else stores nothing.
QVariantMap parseJson(const QString &text);

// An argument as a handler reads it: a number, or a string of digits, gives its value;
// anything else 0 (ok false).
int jsonInt(const QVariant &value, bool *ok = nullptr);
// An array argument; a single value or a missing one gives an empty list.
QVariantList jsonList(const QVariant &value);

// Each writer returns one object member: the key in double quotes, a colon, the value.
QString jsonBool(const QString &key, bool value);
QString jsonNumber(const QString &key, int value);
QString jsonString(const QString &key, const QString &value);
QString jsonArray(const QString &key, const QList<quint8> &values);
QString jsonArray(const QString &key, const QList<quint16> &values);
QString jsonArray(const QString &key, const QStringList &values);
// Elements inserted as they are: objects written already.
QString jsonRawArray(const QString &key, const QStringList &values);
// A string value between double quotes, with the JSON escapes.
QString jsonQuoted(const QString &value);
