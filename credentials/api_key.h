#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ozmarel {

// The desktop keyring, as far as Ozmarel uses it: one entry holding the user's
// Nexus Mods API key. Every call gives up after a few seconds rather than hold
// the window; a failure says why in a clause ready to follow a colon.
class Keyring {
public:
    virtual ~Keyring() = default;

    // Whether a keyring can be reached at all; otherwise why not.
    virtual Status available() = 0;
    // The stored key, or nothing when none is stored.
    virtual Result<std::optional<QByteArray>> read() = 0;
    virtual Status write(const QByteArray &key) = 0;
    // Removing a key that is not stored is no failure.
    virtual Status remove() = 0;
};

// What the key is wanted for at the moment it is asked for.
enum class KeyPurpose { Download, UpdateCheck, Identify, Update };

// What the user is told when asked for a key.
struct KeyQuestion {
    bool keyring_usable = false; // "Remember" can be offered
    QString keyring_problem;     // why it cannot, when it cannot
    KeyPurpose purpose = KeyPurpose::Download;
};

// What the user answered.
struct KeyAnswer {
    QString key;
    bool remember = false;
};

// Asks the user; nothing when they cancelled.
using AskForKey = std::function<std::optional<KeyAnswer>(const KeyQuestion &question)>;
// Hears what went wrong without stopping the installation, such as a locked keyring.
using KeyNote = std::function<void(const QString &note)>;

// The environment variable that may hold the user's personal API key; it wins
// over the key the program keeps.
inline constexpr char NEXUS_API_KEY[] = "NEXUS_API_KEY";

// The key NEXUS_API_KEY holds, nothing when it is unset or blank, or a failure
// when it holds what no key holds. The one place the variable is read.
Result<std::optional<QByteArray>> key_from_environment();

// The key NEXUS_API_KEY holds, for a run without a keyring or a person to ask;
// its absence is a failure that tells the user how to set it.
Result<QByteArray> environment_api_key();

// A key with a line break or another control character would let it smuggle
// headers of its own into a request. what names the key's origin.
Status check_api_key(const QByteArray &key, const QString &what);

// The description of an installation for which the user gave no key.
QString no_key_given();

// Where the program's Nexus Mods API key comes from, in this order: the
// NEXUS_API_KEY environment variable, the key already known in this run, the
// keyring, the user. The key is kept in memory for the running program and in
// the keyring only when the user asks for it; never in a file.
class ApiKeys {
public:
    explicit ApiKeys(std::unique_ptr<Keyring> keyring = nullptr); // no keyring: memory only

    Result<QByteArray> key(const AskForKey &ask, const KeyNote &note = {});

    // Forgets the key the service refused, from the keyring too, so the next
    // installation asks again. Returns how the key was dealt with, a clause to
    // add to the installation's description.
    QString forget_rejected_key();

    Keyring *keyring() const { return keyring_.get(); }

private:
    enum class Origin { None, Environment, Memory, Keyring };

    Result<QByteArray> ask_user(const AskForKey &ask, const QString &keyring_problem, const KeyNote &note);
    void remember(const QByteArray &key, const KeyNote &note);

    std::unique_ptr<Keyring> keyring_;
    std::optional<QByteArray> known_;
    Origin origin_ = Origin::None;
    bool in_keyring_ = false; // the known key is the keyring's, read or written in this run
};

} // namespace ozmarel
