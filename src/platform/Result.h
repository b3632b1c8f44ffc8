/*
 * Carries either a value or an error text out of a call that can fail, so callers test the result
 * before they use it. The general form keeps the two in a variant; the void form has no value and
 * keeps just an optional error text, where no text means success.
 */
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A value or the text of the error that prevented it: errors as values.
template <typename T> class Result final {
public:
    Result(T value)
        : m_state(std::move(value))
    {
    }
    static Result failure(QString error) { return Result(Error{std::move(error)}); }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    // Call after ok(): on a failed result std::get throws std::bad_variant_access.
    const T &value() const & { return std::get<T>(m_state); }
    T &value() & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }

    QString error() const { return ok() ? QString() : std::get<Error>(m_state).text; }

private:
    // A type of its own keeps a failure distinct from a value even when T is QString.
    struct Error {
        QString text;
    };
    explicit Result(Error error)
        : m_state(std::move(error))
    {
    }

    std::variant<T, Error> m_state;
};

// Done, or the text of the error that prevented it.
template <> class Result<void> final {
public:
    static Result success() { return Result(std::nullopt); }
    // An empty text still counts as a failure, because the optional is set.
    static Result failure(QString error) { return Result(std::move(error)); }

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    QString error() const { return m_error.value_or(QString()); }

private:
    explicit Result(std::optional<QString> error)
        : m_error(std::move(error))
    {
    }

    std::optional<QString> m_error;
};
