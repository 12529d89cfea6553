#pragma once
// An error that carries an integer code and a description, reported by the
// guard around the creation of the main window.
#include <QString>
#include <exception>

class AppError : public std::exception {
public:
    AppError(int code, QString description)
        : code_(code), description_(std::move(description)) {}
    int code() const noexcept { return code_; }
    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return "AppError"; }

private:
    int code_;
    QString description_;
};
