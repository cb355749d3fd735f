#pragma once
// Strict reading of request bodies: one JSON object, only known keys, integers in
// range, captions that the unit can store as given. Each check says why it failed
// in words for the page to show.

#include <QJsonObject>
#include <QString>
#include <initializer_list>
#include <string>

// Bodies nested deeper than this are refused before they are parsed.
constexpr int kMaxJsonDepth = 32;

// One JSON object; refused (with the reason) when malformed, nested deeper than
// kMaxJsonDepth or holding a key twice in one object.
bool MxJsonParseObject(const std::string& body, QJsonObject* out, std::string* error);

// False (with "unknown field \"x\"") when o holds a key not in keys.
bool MxJsonOnlyKeys(const QJsonObject& o, std::initializer_list<const char*> keys, std::string* error);

// A whole number lo..hi; what names it in the error ("output 5 is not one of 1..4").
bool MxJsonInt(const QJsonValue& v, const std::string& what, int lo, int hi, int* out, std::string* error);

// A caption as the unit stores it: 1..31 characters of Latin-1 without control
// characters; *latin1 gets the bytes to store.
bool MxCaptionCheck(const QString& text, std::string* latin1, std::string* error);

// Dotted IPv4 text ("192.168.0.80").
bool MxAddressCheck(const QString& text, const std::string& what, std::string* error);
