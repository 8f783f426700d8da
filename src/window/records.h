#pragma once

#include <QMetaType>
#include <QString>

namespace veltra::window {

/// One message per account-form field; an empty text means the field has no message.
struct AuthFieldErrors {
    Q_GADGET
    Q_PROPERTY(QString code MEMBER code)
    Q_PROPERTY(QString confirm MEMBER confirm)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString nickname MEMBER nickname)
    Q_PROPERTY(QString password MEMBER password)

public:
    QString code;
    QString confirm;
    QString email;
    QString nickname;
    QString password;

    /// True when no field has a message.
    [[nodiscard]] Q_INVOKABLE bool empty() const {
        return code.isEmpty() && confirm.isEmpty() && email.isEmpty() && nickname.isEmpty() &&
               password.isEmpty();
    }

    friend bool operator==(const AuthFieldErrors&, const AuthFieldErrors&) = default;
};

/// Category flags of the add-ons page, written whole by the add-on list builder.
struct AddonCounts {
    Q_GADGET
    Q_PROPERTY(bool animations MEMBER animations)
    Q_PROPERTY(bool installed MEMBER installed)
    Q_PROPERTY(bool optimization MEMBER optimization)
    Q_PROPERTY(bool recommended MEMBER recommended)
    Q_PROPERTY(bool textures MEMBER textures)
    Q_PROPERTY(bool vr MEMBER vr)

public:
    bool animations = false;
    bool installed = false;
    bool optimization = false;
    bool recommended = false;
    bool textures = false;
    bool vr = false;

    friend bool operator==(const AddonCounts&, const AddonCounts&) = default;
};

/// What the current add-on selection allows, written whole by the add-on list builder.
struct AddonFilterFlags {
    Q_GADGET
    Q_PROPERTY(bool disable MEMBER disable)
    Q_PROPERTY(bool enable MEMBER enable)
    Q_PROPERTY(bool install MEMBER install)
    Q_PROPERTY(bool remove MEMBER remove)

public:
    bool disable = false;
    bool enable = false;
    bool install = false;
    bool remove = false;

    friend bool operator==(const AddonFilterFlags&, const AddonFilterFlags&) = default;
};

}  // namespace veltra::window
