#pragma once

#include <QString>

#include <optional>
#include <utility>

// A failure's description, written to read well after "Status: Error - ".
struct Failure {
    QString description;
};

// What a library operation gives back: its value, or a Failure. Exceptions from
// third-party code are caught where it is called and turned into one of these.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.description)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T &value() const { return *value_; }
    T &value() { return *value_; }
    const T *operator->() const { return &*value_; }
    T *operator->() { return &*value_; }

    const QString &error() const { return error_; }

private:
    std::optional<T> value_;
    QString error_;
};

struct Done {};
using Status = Result<Done>;

inline Status success() { return Done{}; }
