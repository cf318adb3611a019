#pragma once

// The mail layer's settings. The caller fills them (from the registry, or a
// test's own values); nothing in the layer reads global state behind its back.

#include <chrono>
#include <cstdint>
#include <string>

namespace mail {

// How the SMTP connection is secured.
enum class SmtpSecurity {
    kNone,      // plain; STARTTLS is still used when the server offers it
    kStartTls,  // STARTTLS required
    kTls,       // TLS from the first byte (smtps)
};

struct MailSettings {
    // Empty: the embedded Maildir++ store in the program directory's "Mail/".
    // Otherwise "imap://user:password@host:port" or "imaps://...".
    std::string store_url;
    std::string smtp_host;  // empty: outgoing mail goes to the store's "Outbox"
    std::uint16_t smtp_port = 25;
    SmtpSecurity smtp_security = SmtpSecurity::kNone;
    std::string smtp_user;  // SMTPID: the AUTH user name; empty means no AUTH
    std::string smtp_password;
    // Why a password is missing: the keyring that keeps it could not be read
    // (empty when it was read, or none is kept).
    std::string smtp_password_unread;
    std::string store_password_unread;
    std::string from_address;  // SMTPEmail
    std::string from_name;     // SMTPName
    std::string dns_host;
    std::uint16_t dns_timeout_ms = 6000;
    std::chrono::milliseconds connect_timeout{40000};
    std::chrono::milliseconds deliver_timeout{30000};
    std::chrono::milliseconds store_timeout{30000};
    // Whether server certificates are checked against the system's roots.
    bool verify_certificates = true;
    // Programs that take over a message for the user: the mail composer
    // (Simple MAPI's dialog) and the viewer of a displayed draft.
    std::string compose_command = "xdg-email";
    std::string open_command = "xdg-open";
};

// A TCP port from a stored number; EMailError outside 1-65535.
std::uint16_t CheckedPort(std::int64_t value);

// A DNS time-out in milliseconds from a stored millisecond value, kept within
// 0-65 s so it fits the relay's 16-bit parameter without wrapping.
std::uint16_t DnsTimeoutMilliseconds(std::int64_t stored_milliseconds);

}  // namespace mail
