#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace ozmarel {

struct Done {};

// What kind of failure a caller is holding, for the callers that must act
// differently on it. The description is for people only: no caller ever
// recognises a failure by its text.
enum class FailureKind {
    Error,       // anything that went wrong
    Cancelled,   // the user stopped it
    KeyRejected, // the service refused the API key
    NotStarted,  // nothing was begun: no game folder or nothing to install
};

// A failure's description, written to read well after "Status: Error - ".
struct Failure {
    QString description;
    FailureKind kind = FailureKind::Error;
};

// The text every failure shown on the status line starts with.
inline const QString &error_status_prefix()
{
    static const QString prefix = QStringLiteral("Status: Error - ");
    return prefix;
}

// A failure as the status line shows it: "Status: Error - " and its
// description, or for a cancel, the description alone: a cancel is no error.
inline QString status_text(const Failure &failure)
{
    if (failure.kind == FailureKind::Cancelled)
        return QStringLiteral("Status: ") + failure.description;
    return error_status_prefix() + failure.description;
}

// What a library operation gives back: its value, or a Failure. Exceptions from
// third-party code are caught where it is called and turned into one of these.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}
    // Any result read only for whether it succeeded: a Status.
    template <typename U, typename Same = T, typename = std::enable_if_t<std::is_same_v<Same, Done>>>
    Result(const Result<U> &other)
        : value_(other.ok() ? std::optional<T>(T{}) : std::nullopt), failure_(other.failure())
    {
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T &value() const { return *value_; }
    T &value() { return *value_; }
    const T *operator->() const { return &*value_; }
    T *operator->() { return &*value_; }

    const QString &error() const { return failure_.description; }
    FailureKind kind() const { return failure_.kind; }
    const Failure &failure() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_;
};

using Status = Result<Done>;

inline Status success() { return Done{}; }

// The description of an operation the user stopped.
inline Failure cancelled_by_user()
{
    return Failure{QStringLiteral("Cancelled by user"), FailureKind::Cancelled};
}

} // namespace ozmarel
