#pragma once
// The unlock password of the touch interface's save lock. Only a salted, iterated
// hash of it is kept, in setup.ini under system/unlock:
//   pbkdf2-sha256:<iterations>:<salt, hex>:<derived key, hex>
// Without that key the factory password applies, known to the program only by its
// salted hash record, so the password itself is stored nowhere. SaveConfig rewrites only its own
// keys, so the entry survives every settings save.

#include <QByteArray>
#include <QString>

// The settings key (group "system") that holds the hash.
extern const char kMxUnlockKey[];

// Shortest and longest password an installer may set: the keyboard's password
// entry takes at most 8 characters.
constexpr int MX_PASSWORD_MIN = 4;
constexpr int MX_PASSWORD_MAX = 8;

// A new record for password with a fresh random salt.
QString MxPasswordHash(const QByteArray& password);

// True when password matches record. An empty record means the factory password;
// a record that cannot be parsed matches nothing. The comparison of the derived
// keys takes the same time wherever they differ.
bool MxPasswordMatches(const QByteArray& password, const QString& record);

// Whether the text is a password an installer may set (length, and only characters
// the touch keyboard can type). On false, *reason says why.
bool MxPasswordAcceptable(const QByteArray& password, QString* reason = nullptr);

// setup.ini of the board root (through MxBoardPath).
QString MxSetupIniPath();

// The record stored in setup.ini, empty when the key is absent.
QString MxStoredUnlockRecord();

// Checks text against the stored record (or the factory password).
bool MxUnlockPasswordMatches(const QString& text);

// Stores a new record for password in setup.ini, or removes the key when password
// is empty (back to the factory password). Other keys stay as they are. Returns
// false when the file could not be written.
bool MxStoreUnlockPassword(const QByteArray& password);
